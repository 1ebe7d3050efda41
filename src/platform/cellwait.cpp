#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/internal.h"

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* Word(std::atomic<std::uint32_t>& cell) {
  return reinterpret_cast<std::uint32_t*>(&cell);
}

}  // namespace

void SleepWhileCellIs(std::atomic<std::uint32_t>& cell, std::uint32_t seen) {
  // Returns at once when the cell no longer holds seen; a signal or a spurious wake just
  // sends the caller round its loop again.
  syscall(SYS_futex, Word(cell), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void WakeCellWaiters(std::atomic<std::uint32_t>& cell) {
  syscall(SYS_futex, Word(cell), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
