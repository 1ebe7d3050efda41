// Semaphores and threads under contention, and the suspend gate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dos.h"

namespace {

// Two threads hand a turn back and forth through two semaphores; a lost wake-up hangs the test
// and a hand-over without ordering shows up as a race on the plain counter.
struct PingPong {
  RamSemaphore pingTurn, pongTurn;
  long counter = 0;  // deliberately not atomic: the semaphores must order it
  static constexpr long kRounds = 100'000;
};
PingPong pingPong;

void Pong() {
  for (long i = 0; i < PingPong::kRounds; ++i) {
    DosSemWait(&pingPong.pongTurn, SEM_INDEFINITE_WAIT);
    ++pingPong.counter;
    DosSemSet(&pingPong.pongTurn);
    DosSemClear(&pingPong.pingTurn);
  }
}

TEST(Semaphore, PingPongHandOverIsNeverMissed) {
  pingPong.counter = 0;
  DosSemClear(&pingPong.pingTurn);
  DosSemSet(&pingPong.pongTurn);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(Pong, &tid, nullptr), NO_ERROR);
  for (long i = 0; i < PingPong::kRounds; ++i) {
    ASSERT_EQ(DosSemWait(&pingPong.pingTurn, SEM_INDEFINITE_WAIT), NO_ERROR);
    ++pingPong.counter;
    DosSemSet(&pingPong.pingTurn);
    DosSemClear(&pingPong.pongTurn);
  }
  ASSERT_EQ(DosWaitThread(tid, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(pingPong.counter, 2 * PingPong::kRounds);
}

RamSemaphore replyFlag;
std::atomic<int> answered{0};

void Answerer() {
  // Waits until the main thread has set the semaphore, then clears it.
  while (replyFlag.cell.load() == 0) DosSleep(1);
  answered.store(1);
  DosSemClear(&replyFlag);
}

TEST(Semaphore, SetWaitReturnsWhenAnotherThreadClears) {
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(Answerer, &tid, nullptr), NO_ERROR);
  EXPECT_EQ(DosSemSetWait(&replyFlag, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(replyFlag.cell.load(), 0u);
  EXPECT_EQ(DosWaitThread(tid, SEM_INDEFINITE_WAIT), NO_ERROR);
}

TEST(Semaphore, TimeoutsAndImmediateReturn) {
  RamSemaphore sem;
  EXPECT_EQ(DosSemWait(&sem, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosSemWait(&sem, 50), NO_ERROR);
  DosSemSet(&sem);
  EXPECT_EQ(DosSemWait(&sem, SEM_IMMEDIATE_RETURN), ERROR_SEM_TIMEOUT);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DosSemWait(&sem, 30), ERROR_SEM_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(DosSemSetWait(&sem, 10), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(DosSemSet(nullptr), ERROR_INVALID_PARAMETER);
}

// A worker that counts its platform calls, so the test can see it stand still.
std::atomic<long> steps{0};
std::atomic<std::uint32_t> stopWorker{0};

void Stepper() {
  while (stopWorker.load() == 0) {
    DosSleep(0);
    steps.fetch_add(1);
  }
}

TEST(Gate, SuspendedThreadIsHeldUntilResumed) {
  steps.store(0);
  stopWorker.store(0);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(Stepper, &tid, nullptr), NO_ERROR);
  while (steps.load() < 100) DosSleep(1);
  ASSERT_EQ(DosSuspendThread(tid), NO_ERROR);
  DosSleep(20);  // let a step that was under way finish
  const long held = steps.load();
  DosSleep(50);
  EXPECT_LE(steps.load(), held + 1);
  EXPECT_EQ(DosWaitThread(tid, 20), ERROR_TIMEOUT);

  ASSERT_EQ(DosResumeThread(tid), NO_ERROR);
  while (steps.load() < held + 100) DosSleep(1);
  stopWorker.store(1);
  EXPECT_EQ(DosWaitThread(tid, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(DosSuspendThread(tid), ERROR_INVALID_THREADID);  // ended
  EXPECT_EQ(DosResumeThread(tid), ERROR_INVALID_THREADID);
}

std::atomic<TID> seenTid{0};
void ReportOwnId() {
  seenTid.store(DosCurrentThreadId());
}
void EndThroughDosExit() {
  DosExit(EXIT_THREAD, 0);
}

TEST(Threads, IdsAndThreadEnd) {
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(ReportOwnId, &tid, nullptr), NO_ERROR);
  ASSERT_EQ(DosWaitThread(tid, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(seenTid.load(), tid);
  EXPECT_NE(DosCurrentThreadId(), tid);
  EXPECT_NE(DosCurrentThreadId(), 0);

  ASSERT_EQ(DosCreateThread(EndThroughDosExit, &tid, nullptr), NO_ERROR);
  EXPECT_EQ(DosWaitThread(tid, SEM_INDEFINITE_WAIT), NO_ERROR);

  // A thread the layer did not start gets an id when it asks, and loses it when it ends.
  TID foreign = 0;
  std::thread([&] { foreign = DosCurrentThreadId(); }).join();
  EXPECT_NE(foreign, 0);
  EXPECT_EQ(DosSuspendThread(foreign), ERROR_INVALID_THREADID);

  EXPECT_EQ(DosCreateThread(nullptr, &tid, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosWaitThread(DosCurrentThreadId(), 0), ERROR_INVALID_THREADID);
  EXPECT_EQ(DosSuspendThread(60000), ERROR_INVALID_THREADID);
}

TEST(Threads, PriorityRequestIsRecorded) {
  const int before = DosLastPriorityRequest().count;
  EXPECT_EQ(DosSetPrty(PRTYS_THREAD, PRTYC_REGULAR, -31, 5), NO_ERROR);
  const PriorityRequest request = DosLastPriorityRequest();
  EXPECT_EQ(request.count, before + 1);
  EXPECT_EQ(request.scope, PRTYS_THREAD);
  EXPECT_EQ(request.priorityClass, PRTYC_REGULAR);
  EXPECT_EQ(request.delta, -31);
  EXPECT_EQ(request.id, 5);
  EXPECT_EQ(DosSetPrty(PRTYS_THREAD, 9, 0, 0), ERROR_INVALID_PARAMETER);
}

}  // namespace
