/*
 * Checks the message queue through a window whose procedure records what reaches it. Each fixture
 * test creates the queue, class and window anew; messages are posted or sent to the window, then a
 * peek or get loop dispatches them into Received, where order, number and results are compared.
 * Posting threads are joined before the loop runs, so Received is touched by the test's thread
 * alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "windowing/pm.h"

namespace {

std::vector<QMSG> Received;
// Messages below WM_USER are left out, so the system's own, such as those of window creation,
// don't disturb the counts. The 42 lets a test see that a result came from here.
MRESULT Record(HWND window, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg >= WM_USER) Received.push_back(QMSG{window, msg, mp1, mp2, 0});
  return msg == WM_USER + 9 ? 42 : 0;
}

class QueueCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Received.clear();
    WinCreateMsgQueue(1, 0);
    WinRegisterClass(1, "Recorder", Record, 0, 0);
    window = WinCreateWindow(HWND_OBJECT, "Recorder", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(window, NULLHANDLE);
  }
  void TearDown() override {
    WinDestroyWindow(window);
    WinDestroyMsgQueue(1);
  }
  void Drain() {
    QMSG m;
    while (WinPeekMsg(1, &m, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(1, &m);
  }
  HWND window = NULLHANDLE;
};

TEST_F(QueueCoreTest, PostsFromManyThreadsArriveInOrderPerThreadAndNoneIsLost) {
  constexpr int kThreads = 4, kPosts = 5000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([this, t] {
      for (int i = 0; i < kPosts; ++i)
        ASSERT_TRUE(WinPostMsg(window, WM_USER + 1, MPARAM(t), MPARAM(i)));
    });
  }
  for (auto& p : posters) p.join();
  Drain();
  ASSERT_EQ(Received.size(), size_t{kThreads * kPosts});
  // next[t] is the number expected from thread t, carried in mp1; threads may interleave freely,
  // but a gap or swap within one fails.
  std::vector<MPARAM> next(kThreads, 0);
  for (const auto& m : Received) {
    EXPECT_EQ(m.mp2, next[m.mp1]);
    next[m.mp1] = m.mp2 + 1;
  }
}

TEST_F(QueueCoreTest, SendCallsTheProcedureAtOnceAndReturnsItsResult) {
  EXPECT_EQ(WinSendMsg(window, WM_USER + 9, 1, 2), MRESULT{42});
  ASSERT_EQ(Received.size(), 1u);
}

TEST_F(QueueCoreTest, DestroyingAWindowDiscardsItsPostsAndRefusesNewOnes) {
  WinPostMsg(window, WM_USER, 0, 0);
  WinDestroyWindow(window);
  EXPECT_FALSE(WinPostMsg(window, WM_USER, 0, 0));
  Drain();
  EXPECT_TRUE(Received.empty());
  // Keeps TearDown from destroying the same handle twice.
  window = NULLHANDLE;
}

TEST_F(QueueCoreTest, QuitEndsTheLoopAfterEarlierMessages) {
  WinPostMsg(window, WM_USER + 3, 0, 0);
  // Joined before the loop starts, so WM_QUIT is surely posted after the other message.
  std::thread([] { WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0); }).join();
  QMSG m;
  int dispatched = 0;
  while (WinGetMsg(1, &m, 0, 0, 0)) {
    WinDispatchMsg(1, &m);
    ++dispatched;
  }
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(Received.size(), 1u);
}

std::atomic<int> Wakes{0};
void CountWake(void*) {
  Wakes.fetch_add(1);
}

TEST_F(QueueCoreTest, WakeHookRunsAfterEveryPost) {
  Wakes = 0;
  WinSetQueueWakeHook(CountWake, nullptr);
  std::thread([this] {
    for (int i = 0; i < 10; ++i) WinPostMsg(window, WM_USER, 0, 0);
  }).join();
  WinSetQueueWakeHook(nullptr, nullptr);
  EXPECT_EQ(Wakes.load(), 10);
  Drain();
}

TEST(QueueCoreParams, PackingKeepsBothHalves) {
  MPARAM mp = MPFROM2SHORT(80, 18);
  EXPECT_EQ(SHORT1FROMMP(mp), 80);
  EXPECT_EQ(SHORT2FROMMP(mp), 18);
  // A low half of all ones must not spill into the high half.
  EXPECT_EQ(SHORT2FROMMP(MPFROM2SHORT(0xFFFF, 0x1234)), 0x1234);
}

}  // namespace
