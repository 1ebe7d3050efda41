// A small program for the exit-list tests: registers a routine that writes its termination
// code into a marker file, says "ready" on stdout and then does what its mode asks.
//   exit_helper MARKER signal     waits for a signal
//   exit_helper MARKER interrupt  the first signal is handled and reported, later ones end it
//   exit_helper MARKER exit       ends with DosExit(EXIT_PROCESS, 7) while a thread is held
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"

namespace {

const char* markerPath = nullptr;
std::atomic<int> interrupts{0};

void WriteMarker(USHORT terminationCode) {
  const int fd = ::open(markerPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%u\n", terminationCode);
  if (::write(fd, text, static_cast<size_t>(length)) < 0) {
    // nothing more to do at this point
  }
  ::close(fd);
}

bool FirstOnlyHandled(int /*signalNumber*/) {
  if (interrupts.fetch_add(1) > 0) return false;
  std::printf("handled\n");
  std::fflush(stdout);
  return true;
}

void Spin() {
  for (;;) DosSleep(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  PlatformStart();
  markerPath = argv[1];
  DosExitList(EXLST_ADD, WriteMarker);
  const char* mode = argv[2];
  if (std::strcmp(mode, "interrupt") == 0) PlatformSetInterruptHandler(FirstOnlyHandled);
  if (std::strcmp(mode, "exit") == 0) {
    TID worker = 0;
    DosCreateThread(Spin, &worker, nullptr);
    DosSuspendThread(worker);
    DosExit(EXIT_PROCESS, 7);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) DosSleep(1000);
}
