// Threads with small ids, and the cooperative suspend gate. Linux cannot stop another thread
// from outside, so a suspended thread is held when it next enters the platform layer.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/internal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadEntry {
  TID tid = 0;
  bool created = false;  // by DosCreateThread; otherwise a thread that asked for its id
  std::atomic<std::uint32_t> suspended{0};
  std::atomic<std::uint32_t> finished{0};
  // Non-zero while the thread stands at its gate or blocks in a wait: it touches nothing then.
  std::atomic<std::uint32_t> waits{0};
};

// Ids 1..65535; 0 is never a thread. Finished entries stay until their id is taken again, so a
// late DosWaitThread still learns that the thread has ended.
struct ThreadTable {
  std::mutex lock;
  std::map<TID, std::shared_ptr<ThreadEntry>> entries;
  TID next = 1;
  PriorityRequest lastPriority{};
};

ThreadTable& Table() {
  static ThreadTable* table = new ThreadTable;  // never destroyed: threads may outlive main
  return *table;
}

void MarkFinished(ThreadEntry& entry) {
  entry.finished.store(1, std::memory_order_release);
  WakeCellWaiters(entry.finished);
}

// The calling thread's entry, as a plain pointer: it stays readable in the destructors that
// run as the thread ends. The table keeps an entry alive while its thread has not ended.
thread_local ThreadEntry* self = nullptr;

// A thread the layer did not start is marked ended when it ends, so its id can be taken again.
thread_local bool foreignEndGone = false;
struct ForeignThreadEnd {
  bool armed = false;
  ~ForeignThreadEnd() {
    if (armed && self != nullptr) MarkFinished(*self);
    self = nullptr;
    foreignEndGone = true;
  }
};
thread_local ForeignThreadEnd foreignEnd;

bool IdFree(const ThreadTable& table, TID tid) {
  const auto found = table.entries.find(tid);
  return found == table.entries.end() ||
         found->second->finished.load(std::memory_order_acquire) != 0;
}

// Under the table's lock. Returns null when all ids are in use.
std::shared_ptr<ThreadEntry> NewEntry(ThreadTable& table, bool created) {
  for (int tries = 0; tries < 65535; ++tries) {
    const TID tid = table.next;
    table.next = static_cast<TID>(tid == 65535 ? 1 : tid + 1);
    if (!IdFree(table, tid)) continue;
    auto entry = std::make_shared<ThreadEntry>();
    entry->tid = tid;
    entry->created = created;
    table.entries[tid] = entry;
    return entry;
  }
  return nullptr;
}

std::shared_ptr<ThreadEntry> Find(TID tid) {
  ThreadTable& table = Table();
  std::lock_guard guard(table.lock);
  const auto found = table.entries.find(tid);
  if (found == table.entries.end()) return nullptr;
  return found->second;
}

std::shared_ptr<ThreadEntry> FindLive(TID tid) {
  auto entry = Find(tid);
  if (entry && entry->finished.load(std::memory_order_acquire) != 0) return nullptr;
  return entry;
}

void WaitForZero(std::atomic<std::uint32_t>& cell) {
  for (;;) {
    const std::uint32_t seen = cell.load(std::memory_order_acquire);
    if (seen == 0) return;
    SleepWhileCellIs(cell, seen);
  }
}

// Polls with a growing pause; the waits that take a finite timeout are not hot paths.
template <typename Done>
bool PollUntil(Clock::time_point deadline, Done done) {
  auto pause = std::chrono::microseconds(20);
  for (;;) {
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

// Marks the thread ended also when it leaves through DosExit(EXIT_THREAD).
struct FinishMark {
  ThreadEntry& entry;
  ~FinishMark() {
    self = nullptr;
    MarkFinished(entry);
  }
};

void ThreadMain(std::shared_ptr<ThreadEntry> entry, PFNTHREAD routine) {
  self = entry.get();
  FinishMark mark{*entry};
  DosGate();  // suspended before it got going
  routine();
}

}  // namespace

BlockedInWait::BlockedInWait() {
  if (self != nullptr) self->waits.fetch_add(1, std::memory_order_acq_rel);
}

BlockedInWait::~BlockedInWait() {
  if (self != nullptr) self->waits.fetch_sub(1, std::memory_order_acq_rel);
}

void DosGate() {
  ThreadEntry* entry = self;
  if (entry == nullptr || entry->suspended.load(std::memory_order_acquire) == 0) return;
  BlockedInWait blocked;
  WaitForZero(entry->suspended);
}

TID DosCurrentThreadId() {
  if (self == nullptr) {
    ThreadTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto entry = NewEntry(table, false);
    if (!entry) return 0;
    self = entry.get();
    // Asked again while the thread ends: the entry then simply stays.
    if (!foreignEndGone) foreignEnd.armed = true;
  }
  return self->tid;
}

USHORT DosCreateThread(PFNTHREAD routine, TID* tid, BYTE* /*stack*/) {
  DosGate();
  if (routine == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<ThreadEntry> entry;
  {
    ThreadTable& table = Table();
    std::lock_guard guard(table.lock);
    entry = NewEntry(table, true);
  }
  if (!entry) return ERROR_NOT_ENOUGH_MEMORY;
  if (tid != nullptr) *tid = entry->tid;
  try {
    std::thread(ThreadMain, entry, routine).detach();
  } catch (const std::system_error&) {
    MarkFinished(*entry);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return NO_ERROR;
}

USHORT DosWaitThread(TID tid, LONG timeout) {
  DosGate();
  const auto entry = Find(tid);
  if (!entry || entry.get() == self) return ERROR_INVALID_THREADID;
  bool ended;
  {
    BlockedInWait blocked;
    if (timeout < 0) {
      for (;;) {
        const std::uint32_t seen = entry->finished.load(std::memory_order_acquire);
        if (seen != 0) break;
        SleepWhileCellIs(entry->finished, seen);
      }
      ended = true;
    } else {
      ended = ::PollUntil(Clock::now() + std::chrono::milliseconds(timeout),
                          [&] { return entry->finished.load(std::memory_order_acquire) != 0; });
    }
  }
  DosGate();
  return ended ? NO_ERROR : ERROR_TIMEOUT;
}

USHORT DosSuspendThread(TID tid) {
  DosGate();
  const auto entry = FindLive(tid);
  if (!entry) return ERROR_INVALID_THREADID;
  entry->suspended.store(1, std::memory_order_release);
  return NO_ERROR;
}

USHORT DosResumeThread(TID tid) {
  DosGate();
  const auto entry = FindLive(tid);
  if (!entry) return ERROR_INVALID_THREADID;
  entry->suspended.store(0, std::memory_order_release);
  WakeCellWaiters(entry->suspended);
  return NO_ERROR;
}

USHORT DosSleep(ULONG milliseconds) {
  DosGate();
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    BlockedInWait blocked;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  DosGate();  // a suspend that came during the sleep holds the thread before it goes on
  return NO_ERROR;
}

USHORT DosSetPrty(USHORT scope, USHORT priorityClass, SHORT delta, USHORT id) {
  DosGate();
  if (scope > PRTYS_THREAD || priorityClass > PRTYC_TIMECRITICAL || delta < -31 || delta > 31) {
    return ERROR_INVALID_PARAMETER;
  }
  ThreadTable& table = Table();
  std::lock_guard guard(table.lock);
  const int count = table.lastPriority.count + 1;
  table.lastPriority = PriorityRequest{scope, priorityClass, delta, id, count};
  return NO_ERROR;
}

PriorityRequest DosLastPriorityRequest() {
  ThreadTable& table = Table();
  std::lock_guard guard(table.lock);
  return table.lastPriority;
}

void PlatformHoldOtherThreads(ULONG settleMilliseconds) {
  std::vector<std::shared_ptr<ThreadEntry>> held;
  {
    ThreadTable& table = Table();
    std::lock_guard guard(table.lock);
    for (auto& [tid, entry] : table.entries) {
      if (entry.get() == self || entry->finished.load(std::memory_order_acquire) != 0) continue;
      entry->suspended.store(1, std::memory_order_release);
      if (entry->created) held.push_back(entry);
    }
  }
  // A thread in the middle of a device call finishes it first; give it a moment to reach
  // its gate so that the exit list does not work on the drive beside it.
  ::PollUntil(Clock::now() + std::chrono::milliseconds(settleMilliseconds), [&] {
    return std::all_of(held.begin(), held.end(), [](const auto& entry) {
      return entry->waits.load(std::memory_order_acquire) != 0 ||
             entry->finished.load(std::memory_order_acquire) != 0;
    });
  });
}
