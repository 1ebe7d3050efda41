// The exit list, process end and the signals that end the process. Signals are blocked in
// every thread and taken by one thread with sigwait, so no work is ever done in a handler.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/internal.h"

namespace {

struct ExitList {
  std::mutex lock;
  std::vector<PFNEXITLIST> routines;
  std::once_flag ran;
  bool atExitHooked = false;
};

ExitList& List() {
  static ExitList* list = new ExitList;  // never destroyed: used up to the last moment
  return *list;
}

// How long the end of the process waits for running jobs to reach their gates.
constexpr ULONG kSettleMilliseconds = 2000;

std::atomic<PFNINTERRUPT> interruptHandler{nullptr};
std::atomic<USHORT> hardErrorFlag{1};
thread_local bool runningExitList = false;

// A signal ignored when the process started (nohup, a background job of a script) stays
// ignored, as whoever started it meant: blocked for sigwait, it would be taken all the same.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(signalNumber, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signalNumber);
  }
  return set;
}

void SignalThread(sigset_t set) {
  for (;;) {
    int signalNumber = 0;
    if (sigwait(&set, &signalNumber) != 0) continue;
    const PFNINTERRUPT handler = interruptHandler.load();
    if (handler != nullptr && handler(signalNumber)) continue;
    PlatformHoldOtherThreads(kSettleMilliseconds);
    PlatformRunExitList(TC_KILLPROCESS);
    std::fflush(nullptr);
    _exit(128 + signalNumber);
  }
}

// A normal end (return from main, exit) runs the list too. Static objects made after the first
// routine was added are gone by then; the platform's own tables are never destroyed.
void RunAtNormalExit() {
  PlatformHoldOtherThreads(kSettleMilliseconds);
  PlatformRunExitList(TC_EXIT);
}

}  // namespace

USHORT DosExitList(USHORT function, PFNEXITLIST routine) {
  DosGate();
  ExitList& list = List();
  std::lock_guard guard(list.lock);
  auto& routines = list.routines;
  switch (function) {
    case EXLST_ADD:
      if (routine == nullptr) return ERROR_INVALID_PARAMETER;
      if (!list.atExitHooked) {
        list.atExitHooked = true;
        std::atexit(RunAtNormalExit);
      }
      if (std::find(routines.begin(), routines.end(), routine) == routines.end()) {
        routines.push_back(routine);
      }
      return NO_ERROR;
    case EXLST_REMOVE: {
      const auto found = std::find(routines.begin(), routines.end(), routine);
      if (found == routines.end()) return ERROR_INVALID_PARAMETER;
      routines.erase(found);
      return NO_ERROR;
    }
    case EXLST_EXIT:
      // Routines run one after another here; finishing one needs no call.
      return NO_ERROR;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

void PlatformRunExitList(USHORT terminationCode) {
  // A routine that ends the process itself must not wait for its own list.
  if (runningExitList) return;
  ExitList& list = List();
  std::call_once(list.ran, [&] {
    runningExitList = true;
    std::vector<PFNEXITLIST> routines;
    {
      std::lock_guard guard(list.lock);
      routines = list.routines;
    }
    // Last registered first, as a start-up is undone.
    for (auto it = routines.rbegin(); it != routines.rend(); ++it) (*it)(terminationCode);
    runningExitList = false;
  });
}

void DosExit(USHORT action, USHORT result) {
  DosGate();
  if (action == EXIT_THREAD) pthread_exit(nullptr);
  PlatformHoldOtherThreads(kSettleMilliseconds);
  PlatformRunExitList(TC_EXIT);
  std::fflush(nullptr);
  // No unwinding: a thread held at its gate must not meet static destructors.
  std::_Exit(result);
}

void PlatformEndBySignal(int signalNumber) {
  DosGate();
  PlatformHoldOtherThreads(kSettleMilliseconds);
  PlatformRunExitList(TC_KILLPROCESS);
  std::fflush(nullptr);
  signal(signalNumber, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Sent to this thread alone, so the signal thread's sigwait cannot take it first.
  raise(signalNumber);
  std::_Exit(128 + signalNumber);  // a signal whose default action is not to end
}

USHORT DosError(USHORT flag) {
  DosGate();
  hardErrorFlag.store(flag, std::memory_order_relaxed);
  return NO_ERROR;
}

void PlatformStart() {
  static std::once_flag started;
  std::call_once(started, [] {
    const sigset_t set = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(SignalThread, set).detach();
  });
}

void PlatformSetInterruptHandler(PFNINTERRUPT handler) {
  interruptHandler.store(handler);
}
