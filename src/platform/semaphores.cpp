// RAM semaphores: a cell that is 0 when clear. Waiters sleep on the cell itself; a finite
// timeout polls with a growing pause, which is plenty for the job hand-overs that use one.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/dos.h"
#include "platform/internal.h"

namespace {

using Clock = std::chrono::steady_clock;

bool IsClear(const RamSemaphore& sem) {
  return sem.cell.load(std::memory_order_acquire) == 0;
}

void WaitForever(RamSemaphore& sem) {
  for (;;) {
    const std::uint32_t seen = sem.cell.load(std::memory_order_acquire);
    if (seen == 0) return;
    SleepWhileCellIs(sem.cell, seen);
  }
}

bool WaitUntil(RamSemaphore& sem, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    if (IsClear(sem)) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

USHORT WaitClearQuietly(RamSemaphore& sem, LONG timeout) {
  BlockedInWait blocked;
  if (timeout < 0) {
    WaitForever(sem);
    return NO_ERROR;
  }
  if (timeout == 0) return IsClear(sem) ? NO_ERROR : ERROR_SEM_TIMEOUT;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
  return WaitUntil(sem, deadline) ? NO_ERROR : ERROR_SEM_TIMEOUT;
}

// A thread suspended while it waited is held before it goes on.
USHORT WaitClear(RamSemaphore& sem, LONG timeout) {
  const USHORT result = WaitClearQuietly(sem, timeout);
  DosGate();
  return result;
}

}  // namespace

USHORT DosSemSet(HSEM sem) {
  DosGate();
  if (sem == nullptr) return ERROR_INVALID_PARAMETER;
  sem->cell.store(1, std::memory_order_release);
  return NO_ERROR;
}

USHORT DosSemClear(HSEM sem) {
  DosGate();
  if (sem == nullptr) return ERROR_INVALID_PARAMETER;
  sem->cell.store(0, std::memory_order_release);
  WakeCellWaiters(sem->cell);
  return NO_ERROR;
}

USHORT DosSemWait(HSEM sem, LONG timeout) {
  DosGate();
  if (sem == nullptr) return ERROR_INVALID_PARAMETER;
  return WaitClear(*sem, timeout);
}

USHORT DosSemSetWait(HSEM sem, LONG timeout) {
  DosGate();
  if (sem == nullptr) return ERROR_INVALID_PARAMETER;
  sem->cell.store(1, std::memory_order_release);
  return WaitClear(*sem, timeout);
}
