// A small program for the exit-list tests: registers a routine that writes its termination
// code into a marker file, says "ready" on stdout and then does what its mode asks.
//   exit_helper MARKER signal     waits for a signal
//   exit_helper MARKER interrupt  the first signal is handled and reported, later ones end it
//   exit_helper MARKER exit       ends with DosExit(EXIT_PROCESS, 7)
//   exit_helper MARKER return     returns 5 from main
// A busy worker runs all the while; the routine also notes whether it was held meanwhile.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"

namespace {

const char* markerPath = nullptr;
std::atomic<int> interrupts{0};
std::atomic<long> steps{0};

bool WorkerHeld() {
  const long before = steps.load();
  ::usleep(20'000);
  return steps.load() == before;
}

void WriteMarker(USHORT terminationCode) {
  const int fd = ::open(markerPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%u %s\n", terminationCode,
                                   WorkerHeld() ? "held" : "running");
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

void Busy() {
  for (;;) {
    DosGate();
    steps.fetch_add(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  PlatformStart();
  markerPath = argv[1];
  DosExitList(EXLST_ADD, WriteMarker);
  const char* mode = argv[2];
  if (std::strcmp(mode, "interrupt") == 0) PlatformSetInterruptHandler(FirstOnlyHandled);
  TID worker = 0;
  DosCreateThread(Busy, &worker, nullptr);
  while (steps.load() < 1000) DosSleep(1);
  if (std::strcmp(mode, "exit") == 0) DosExit(EXIT_PROCESS, 7);
  if (std::strcmp(mode, "return") == 0) return 5;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) DosSleep(1000);
}
