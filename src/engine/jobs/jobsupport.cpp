/*
 * Shared steps of the diskette jobs: probing a track for data, running a second thread beside the
 * job, querying and checking the layout, and ending with one report. The two thread ids are the
 * only state kept here; everything else lives in the global Job record. StartSecondThread stores
 * both ids, and EndSecondThread waits on the first and forgets it, while the last one stays
 * readable.
 */
#include "engine/jobs/jobsupport.h"

#include "fat/fat12.h"
#include "fat/relayout.h"
#include "fatcore/layout_check.h"

namespace jobs {

namespace {
// The second thread of the running job, 0 when none was started.
TID secondThread = 0;
TID lastSecondThread = 0;
}  // namespace

bool TrackHoldsData(std::span<const BYTE> fat, const BIOSPARAMETERBLOCK& layout, USHORT cylinder,
                    USHORT firstIndex) {
  const USHORT end = static_cast<USHORT>(firstIndex + layout.sectorsPerTrack());
  const USHORT step = std::max<USHORT>(layout.sectorsPerCluster(), 1);
  // With 9 sectors per track, 2 per cluster and firstIndex 9, the probes fall on 9, 11, 13, 15 and
  // 17. The minimum step of 1 keeps the loop advancing.
  for (USHORT index = firstIndex; index < end; index = static_cast<USHORT>(index + step)) {
    Job.SectorIndex = index;
    const SHORT state = GetClusterState(fat, layout, ClusterOfSector(layout, cylinder, index));
    if (state == CLUSTER_USED || state == CLUSTER_NONE) return true;
  }
  return false;
}

USHORT StartSecondThread(void (*routine)(), HSEM idle) {
  secondThread = 0;
  // Set before the thread exists: setting it afterwards could wipe out the thread's own clear and
  // leave the job waiting forever.
  DosSemSet(idle);
  TID tid = 0;
  const USHORT rc = DosCreateThread(routine, &tid, nullptr);
  if (rc != NO_ERROR) {
    DosSemClear(idle);
    return rc;
  }
  secondThread = tid;
  lastSecondThread = tid;
  return NO_ERROR;
}

void EndSecondThread(HSEM request) {
  DosSemClear(request);
  if (secondThread == 0) return;
  DosWaitThread(secondThread, SEM_INDEFINITE_WAIT);
  secondThread = 0;
}

TID LastSecondThread() {
  return lastSecondThread;
}

bool LayoutSupported(const BIOSPARAMETERBLOCK& layout) {
  return IsSupportedLayout(layout);
}

void StoreImageSerial(ULONG serial) {
  StoreVolumeSerial(ImageSpan().first(std::min<size_t>(ImageSpan().size(), 512)), serial);
}

void EndJob(USHORT result, USHORT kind, USHORT code) {
  DosSemClear(&Job.DriveSemaphore);
  if (result != NO_ERROR) {
    PostEndReport(KIND_SYSTEM, result);
  } else {
    PostEndReport(kind, code);
  }
}

USHORT GetDeviceParams(BYTE command, BIOSPARAMETERBLOCK* record) {
  return DosDevIOCtl(record->raw.data(), &command, DSK_GETDEVICEPARAMS, IOCTL_DISK,
                     Job.DriveHandle);
}

}  // namespace jobs
