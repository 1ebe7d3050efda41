// Threads with small ids, and the cooperative suspend gate. Linux cannot stop another thread
// from outside, so a suspended thread is held when it next enters the platform layer.
#include <pthread.h>

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/dos.h"
#include "platform/internal.h"

namespace {

struct ThreadEntry {
  TID tid = 0;
  std::atomic<std::uint32_t> suspended{0};
  std::atomic<std::uint32_t> finished{0};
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

thread_local std::shared_ptr<ThreadEntry> self;

bool IdFree(const ThreadTable& table, TID tid) {
  const auto found = table.entries.find(tid);
  return found == table.entries.end() ||
         found->second->finished.load(std::memory_order_acquire) != 0;
}

// Under the table's lock. Returns null when all ids are in use.
std::shared_ptr<ThreadEntry> NewEntry(ThreadTable& table) {
  for (int tries = 0; tries < 65535; ++tries) {
    const TID tid = table.next;
    table.next = static_cast<TID>(tid == 65535 ? 1 : tid + 1);
    if (!IdFree(table, tid)) continue;
    auto entry = std::make_shared<ThreadEntry>();
    entry->tid = tid;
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

void WaitForZero(std::atomic<std::uint32_t>& cell) {
  for (;;) {
    const std::uint32_t seen = cell.load(std::memory_order_acquire);
    if (seen == 0) return;
    cell.wait(seen, std::memory_order_acquire);
  }
}

// Marks the thread ended also when it leaves through DosExit(EXIT_THREAD).
struct FinishMark {
  ThreadEntry& entry;
  ~FinishMark() {
    entry.finished.store(1, std::memory_order_release);
    entry.finished.notify_all();
  }
};

void ThreadMain(std::shared_ptr<ThreadEntry> entry, PFNTHREAD routine) {
  self = entry;
  FinishMark mark{*entry};
  DosGate();  // suspended before it got going
  routine();
}

}  // namespace

void DosGate() {
  ThreadEntry* entry = self.get();
  if (entry != nullptr) WaitForZero(entry->suspended);
}

TID DosCurrentThreadId() {
  if (!self) {
    ThreadTable& table = Table();
    std::lock_guard guard(table.lock);
    self = NewEntry(table);
    if (!self) return 0;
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
    entry = NewEntry(table);
  }
  if (!entry) return ERROR_NOT_ENOUGH_MEMORY;
  if (tid != nullptr) *tid = entry->tid;
  try {
    std::thread(ThreadMain, entry, routine).detach();
  } catch (const std::system_error&) {
    entry->finished.store(1, std::memory_order_release);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return NO_ERROR;
}

USHORT DosWaitThread(TID tid, LONG timeout) {
  DosGate();
  const auto entry = Find(tid);
  if (!entry || entry == self) return ERROR_INVALID_THREADID;
  auto& done = entry->finished;
  if (timeout < 0) {
    for (;;) {
      const std::uint32_t seen = done.load(std::memory_order_acquire);
      if (seen != 0) return NO_ERROR;
      done.wait(seen, std::memory_order_acquire);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  auto pause = std::chrono::microseconds(20);
  while (done.load(std::memory_order_acquire) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return ERROR_TIMEOUT;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  return NO_ERROR;
}

USHORT DosSuspendThread(TID tid) {
  DosGate();
  const auto entry = Find(tid);
  if (!entry || entry->finished.load(std::memory_order_acquire) != 0) {
    return ERROR_INVALID_THREADID;
  }
  entry->suspended.store(1, std::memory_order_release);
  return NO_ERROR;
}

USHORT DosResumeThread(TID tid) {
  DosGate();
  const auto entry = Find(tid);
  if (!entry || entry->finished.load(std::memory_order_acquire) != 0) {
    return ERROR_INVALID_THREADID;
  }
  entry->suspended.store(0, std::memory_order_release);
  entry->suspended.notify_all();
  return NO_ERROR;
}

USHORT DosSleep(ULONG milliseconds) {
  DosGate();
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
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

void PlatformHoldOtherThreads() {
  ThreadTable& table = Table();
  std::lock_guard guard(table.lock);
  for (auto& [tid, entry] : table.entries) {
    if (entry != self) entry->suspended.store(1, std::memory_order_release);
  }
}
