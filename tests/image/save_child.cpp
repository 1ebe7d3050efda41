// A process that loads an image and saves it, for the tests that end a save from outside.
//   save_child SOURCE TARGET stop-at N    stops itself (SIGSTOP) right after the N-th message
//                                         of the save, so the parent can look and kill it
//   save_child SOURCE TARGET file-limit N the save may write files of at most N bytes
// Prints the save's end report as "kind code" and exits 0, or exits 2 when the load failed.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/jobrecord.h"
#include "image/imagejobs.h"
#include "platform/dos.h"

namespace {

int EndKind = -1, EndCode = -1;
long PostsLeft = -1;

MRESULT Recorder(HWND, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == UM_STATUS && SHORT1FROMMP(mp1) == STATUS_END) {
    EndKind = SHORT1FROMMP(mp2);
    EndCode = SHORT2FROMMP(mp2);
  }
  return 0;
}

void StopHere(void*) {
  if (PostsLeft > 0 && --PostsLeft == 0) ::raise(SIGSTOP);
}

void RunAndDrain(PFNTHREAD job) {
  EndKind = EndCode = -1;
  PrepareJobStart();
  job();
  QMSG qmsg;
  while (WinPeekMsg(1, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(1, &qmsg);
}

void SetName(const char* path) {
  std::snprintf(Job.Settings.ImageFileName, sizeof Job.Settings.ImageFileName, "%s", path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  PlatformStart();  // SIGTERM ends it as it ends the programs: through the exit list
  WinInitialize(0);
  WinCreateMsgQueue(1, 0);
  WinRegisterClass(1, "SaveChild", Recorder, 0, 0);
  Job.MainWindow.store(WinCreateWindow(HWND_OBJECT, "SaveChild", "", 0, 0, 0, 0, 0, NULLHANDLE,
                                       NULLHANDLE, 0, nullptr, nullptr));
  SetName(argv[1]);
  RunAndDrain(ReadImageFileJob);
  if (EndKind != 0 || EndCode != 0) return 2;

  const long value = std::strtol(argv[4], nullptr, 10);
  if (std::strcmp(argv[3], "stop-at") == 0) {
    PostsLeft = value;
    WinSetQueueWakeHook(StopHere, nullptr);
  } else if (std::strcmp(argv[3], "file-limit") == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  } else {
    return 64;
  }
  SetName(argv[2]);
  RunAndDrain(WriteImageFileJob);
  std::printf("%d %d\n", EndKind, EndCode);
  return 0;
}
