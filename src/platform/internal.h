// What the parts of the platform layer share among themselves; not for the program.
#pragma once

// Holds every thread of the table except the caller at its next gate, so that nothing runs
// alongside the exit list.
void PlatformHoldOtherThreads();
