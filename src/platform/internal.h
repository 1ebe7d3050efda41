// What the parts of the platform layer share among themselves; not for the program.
#pragma once

#include "platform/os2types.h"

// Holds every thread except the caller at its next gate, so that nothing runs alongside the
// exit list, and waits up to settleMilliseconds for the threads this layer started to stand
// at their gates or in a wait.
void PlatformHoldOtherThreads(ULONG settleMilliseconds);

// Marks the calling thread as blocked in a wait for as long as it lives.
struct QuietSection {
  QuietSection();
  ~QuietSection();
  QuietSection(const QuietSection&) = delete;
  QuietSection& operator=(const QuietSection&) = delete;
};
