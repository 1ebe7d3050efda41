// A process that holds a formatting drive: it starts a write job to the unformatted diskette
// named on its command line (installed as A:) and lets the job wait on a question that nobody
// answers, after printing "holding" on standard error. The test then ends it with a signal; the
// exit list must give the drive back.
#include <cstdio>

#include "disk/media.h"
#include "disk/services.h"
#include "engine/jobs/drive.h"
#include "engine/jobs/jobs.h"

namespace {

MRESULT Holder(HWND, ULONG msg, MPARAM mp1, MPARAM) {
  if (msg == UM_STATUS && SHORT1FROMMP(mp1) == STATUS_QUESTION) {
    std::fprintf(stderr, "holding\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  PlatformStart();
  RegisterDriveRelease();
  DriveMap map;
  map.drives[0] = DriveDescription{'A', DeviceKind::kVirtual, argv[1], "test"};
  InstallDrives(map);

  // The image to write is the file named second, a 720K diskette.
  std::FILE* in = std::fopen(argv[2], "rb");
  if (!in) return 2;
  DosAllocBlock(737280, &Job.Image.ImageBuffer);
  if (std::fread(Job.Image.ImageBuffer.data.get(), 1, 737280, in) != 737280) return 2;
  std::fclose(in);
  Job.Image.ImageSize = Job.Image.ImageEnd = 737280;
  Job.Image.SourceBpb = MediumRecordOf(Medium::k720K);
  Job.Image.SourceBpb.setCylinders(80);
  Job.Image.SourceBpb.setDeviceType(DEVTYPE_35);
  Job.Settings.TickerEnabled.store(0);

  WinCreateMsgQueue(1, 0);
  WinRegisterClass(1, "Holder", Holder, 0, 0);
  Job.MainWindow.store(WinCreateWindow(HWND_OBJECT, "Holder", "", 0, 0, 0, 0, 0, NULLHANDLE,
                                       NULLHANDLE, 0, nullptr, nullptr));
  PrepareJobStart();
  TID job = 0;
  DosCreateThread(WriteDisketteJob, &job, nullptr);
  Job.JobThreadId.store(job);
  QMSG qmsg;
  while (WinGetMsg(1, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(1, &qmsg);
  return 0;
}
