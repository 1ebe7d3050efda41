/*
 * Runs a thread that waits until its semaphore is cleared, posts the job's cylinder and cylinder
 * count to the main window, and waits again. With the ticker disabled, no thread starts and the
 * result is still NO_ERROR.
 */
#include "engine/jobrecord.h"
#include "engine/tickerlock.h"

namespace {
BYTE TickerStack[1024];
}

void ProgressTicker() {
  for (;;) {
    DosSemSetWait(&Job.TickerSemaphore, SEM_INDEFINITE_WAIT);
    std::lock_guard guard(TickerPostLock());
    WinPostMsg(Job.MainWindow.load(std::memory_order_relaxed), UM_PROGRESS,
               MPFROMSHORT(Job.CurrentCylinder.load(std::memory_order_relaxed)),
               MPFROMSHORT(Job.CylinderCount.load(std::memory_order_relaxed)));
  }
}

USHORT StartProgressTicker() {
  if (!Job.Settings.TickerEnabled.load(std::memory_order_relaxed)) return NO_ERROR;
  TID tickerThread = 0;
  // The stack grows downward, so the thread is given the address just past the array's end.
  USHORT rc = DosCreateThread(ProgressTicker, &tickerThread, TickerStack + sizeof TickerStack);
  if (rc == NO_ERROR) DosSetPrty(PRTYS_THREAD, PRTYC_REGULAR, -31, tickerThread);
  return rc;
}
