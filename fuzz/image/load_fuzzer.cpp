// Arbitrary files through the real load path, and a compare against the file when it loads.
// Input: one byte n, then the file's first bytes; the file is padded with zeros to n x 8192
// bytes, so that whole images (n = 180 for 1.44 MB) are within reach of small inputs. Good
// seeds: n followed by the first 36 KB of a mkfs.fat image (n + 1 and a VMDISK header before
// them for the other format).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/jobrecord.h"
#include "fatcore/layout_check.h"
#include "image/archival.h"
#include "image/imagejobs.h"

namespace {

int EndKind, EndCode;

MRESULT Recorder(HWND, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == UM_STATUS && SHORT1FROMMP(mp1) == STATUS_END) {
    EndKind = SHORT1FROMMP(mp2);
    EndCode = SHORT2FROMMP(mp2);
  }
  return 0;
}

void Run(PFNTHREAD job) {
  EndKind = EndCode = -1;
  PrepareJobStart();
  job();
  QMSG qmsg;
  while (WinPeekMsg(1, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(1, &qmsg);
}

const char* FilePath() {
  static char path[64];
  if (path[0] == '\0') std::snprintf(path, sizeof path, "/dev/shm/trelvan-fuzz-%d.img", getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WinCreateMsgQueue(1, 0);
  WinRegisterClass(1, "Fuzz", Recorder, 0, 0);
  Job.MainWindow.store(WinCreateWindow(HWND_OBJECT, "Fuzz", "", 0, 0, 0, 0, 0, NULLHANDLE,
                                       NULLHANDLE, 0, nullptr, nullptr));
  std::snprintf(Job.Settings.ImageFileName, sizeof Job.Settings.ImageFileName, "%s", FilePath());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Archives and libdsk formats may ask about missing sectors, which this loop cannot answer:
  // they are the archival fuzzer's.
  if (ArchivalFormatOf({data + 1, size - 1}, "") != nullptr) return 0;
  const size_t padded = size_t{data[0]} * 8192;
  FILE* file = std::fopen(FilePath(), "wb");
  if (!file) return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  if (padded > size - 1) {
    std::fseek(file, static_cast<long>(padded - 1), SEEK_SET);
    std::fputc(0, file);
  }
  std::fclose(file);

  DiskImage& image = Job.Image;
  DosFreeBlock(&image.ImageBuffer);
  image.ImageSize = image.ImageEnd = 0;
  Run(ReadImageFileJob);
  if (EndKind == 0 && EndCode == 0) {
    // What the other jobs rely on of a loaded image.
    if (!IsSupportedLayout(image.SourceBpb) || image.ImageSize != image.SourceBpb.size() ||
        image.ImageBuffer.size < image.ImageSize)
      std::abort();
    Run(CompareImageFileJob);
    if (EndKind != 0 || EndCode != 0) std::abort();
  } else if (image.ImageBuffer || Job.LastAction.load() != ACTION_NONE) {
    std::abort();  // a failed load leaves no image and WRITE off
  }
  return 0;
}
