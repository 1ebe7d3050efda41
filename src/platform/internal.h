// What the parts of the platform layer share among themselves; not for the program.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os2types.h"

// Holds every thread except the caller at its next gate, so that nothing runs alongside the
// exit list, and waits up to settleMilliseconds for the threads this layer started to stand
// at their gates or in a wait.
void PlatformHoldOtherThreads(ULONG settleMilliseconds);

// Marks the calling thread as blocked in a wait for as long as it lives.
struct BlockedInWait {
  BlockedInWait();
  ~BlockedInWait();
  BlockedInWait(const BlockedInWait&) = delete;
  BlockedInWait& operator=(const BlockedInWait&) = delete;
};

// Sleeping on a 32-bit cell, straight on the futex. libstdc++ 12's atomic notify skips the
// wake-up when its own count of waiters reads zero, and under load a waiter was left asleep on
// a cell that had already changed; the kernel compares the cell under its own lock, so a wake
// here is never lost. Store the new value first, then wake.
void SleepWhileCellIs(std::atomic<std::uint32_t>& cell, std::uint32_t seen);
void WakeCellWaiters(std::atomic<std::uint32_t>& cell);
