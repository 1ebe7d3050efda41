// Arbitrary files through the load path of archives and libdsk formats: the decoder in its
// child process, the report it sends, the memory file and the load of what it holds. Input:
// one byte that picks the signature the file begins with (so that every decoder is within
// reach), then the rest of the file. A crash of a library ends only the child; the program must
// come through every input with one end report and, after a load, a usable image.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/jobrecord.h"
#include "fatcore/layout_check.h"
#include "image/imagejobs.h"

namespace {

int EndKind, EndCode;
bool Ended;

MRESULT Recorder(HWND, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != UM_STATUS) return 0;
  if (SHORT1FROMMP(mp1) == STATUS_QUESTION) AnswerQuestion(MBID_IGNORE);
  if (SHORT1FROMMP(mp1) == STATUS_END) {
    EndKind = SHORT1FROMMP(mp2);
    EndCode = SHORT2FROMMP(mp2);
    Ended = true;
  }
  return 0;
}

// The job on a thread of its own, so that its questions are answered here.
void Run(PFNTHREAD job) {
  EndKind = EndCode = -1;
  Ended = false;
  PrepareJobStart();
  TID tid = 0;
  if (DosCreateThread(job, &tid, nullptr) != NO_ERROR) std::abort();
  QMSG qmsg;
  while (!Ended || DosWaitThread(tid, 0) != NO_ERROR) {
    while (WinPeekMsg(1, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(1, &qmsg);
    if (!Ended) WinWaitMsg(1, 1);
  }
}

constexpr std::array<const char*, 8> kStarts{"IMD 1.18: 01/01/2000 00:00:00\r\n\x1A",
                                             "TD\0",
                                             "td\0",
                                             "CQ\x14",
                                             "PK\x03\x04",
                                             "\x1F\x8B\x08",
                                             "\xFD"
                                             "7zXZ",
                                             "ACT Apricot disk image\x1A\x04"};
constexpr std::array<size_t, 8> kStartLengths{33, 3, 3, 3, 4, 3, 5, 24};

std::string FilePath(bool cfi) {
  return "/dev/shm/trelvan-fuzz-archival-" + std::to_string(getpid()) + (cfi ? ".cfi" : ".bin");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WinCreateMsgQueue(1, 0);
  WinRegisterClass(1, "Fuzz", Recorder, 0, 0);
  Job.MainWindow.store(WinCreateWindow(HWND_OBJECT, "Fuzz", "", 0, 0, 0, 0, 0, NULLHANDLE,
                                       NULLHANDLE, 0, nullptr, nullptr));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pick = data[0] % (kStarts.size() + 1);
  const bool cfi = pick == kStarts.size();  // CFI has no signature: it goes by its name
  const std::string path = FilePath(cfi);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  if (!cfi) std::fwrite(kStarts[pick], 1, kStartLengths[pick], file);
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  std::snprintf(Job.Settings.ImageFileName, sizeof Job.Settings.ImageFileName, "%s", path.c_str());

  DiskImage& image = Job.Image;
  DosFreeBlock(&image.ImageBuffer);
  image.ImageSize = image.ImageEnd = 0;
  Run(ReadImageFileJob);
  if (EndKind == 0 && EndCode == 0) {
    if (!IsSupportedLayout(image.SourceBpb) || image.ImageSize != image.SourceBpb.size() ||
        image.ImageBuffer.size < image.ImageSize)
      std::abort();
  } else if (image.ImageBuffer || Job.LastAction.load() != ACTION_NONE) {
    std::abort();  // a failed load leaves no image and WRITE off
  }
  std::remove(path.c_str());
  return 0;
}
