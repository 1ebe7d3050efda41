// The exit list at the end of a process, in a child so that the test itself keeps running.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos.h"

namespace {

// Starts the exit helper as a child and judges it from outside: by the lines it prints, its exit
// status and the marker file its exit routine appends to. Child owns the process and the reading
// end of its pipe, while the ExitList fixture provides a marker path for each test. The signal
// tests wait for a printed line first, so that the helper is set up when the signal comes. The
// last test instead races threads through the exit list of the test process itself.
class Child {
 public:
  Child(const std::string& marker, const char* mode) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl(PLATFORM_EXIT_HELPER, PLATFORM_EXIT_HELPER, marker.c_str(), mode, nullptr);
      // Reached only when execl fails; the copy of the test program must not run on.
      _exit(127);
    }
    // While the parent held a writing end, fgets would wait forever after the child's death
    // instead of seeing the end.
    close(fds[1]);
    output_ = fdopen(fds[0], "r");
  }
  ~Child() {
    if (output_ != nullptr) fclose(output_);
    // A failed ASSERT leaves the test early, and a helper waiting for a signal would then stay for
    // good. After Wait the number may belong to another process, so it is not signalled.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Line() {
    char line[64] = {};
    // An ended or missing child gives an empty string, which matches no expected line.
    if (output_ == nullptr || fgets(line, sizeof line, output_) == nullptr) return "";
    return line;
  }
  void Signal(int number) { kill(pid_, number); }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  bool reaped_ = false;
};

class ExitList : public testing::Test {
 protected:
  void SetUp() override {
    marker_ = std::string(TRELVAN_BINARY_DIR) + "/platform-exit-marker-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(marker_.c_str());
  }
  void TearDown() override { std::remove(marker_.c_str()); }
  // A missing file reads as empty, so "" means the exit routine has not written yet.
  std::string Marker() const {
    std::ifstream in(marker_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string marker_;
};

TEST_F(ExitList, RunsOnSigtermWithKillCode) {
  Child child(marker_, "signal");
  ASSERT_EQ(child.Line(), "ready\n");
  child.Signal(SIGTERM);
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  // The helper appends, so a second run of the routine would show as a second line.
  EXPECT_EQ(Marker(), "3 held\n");  // TC_KILLPROCESS, once, with the worker held
}

TEST_F(ExitList, InterruptHandlerKeepsProcessUntilItDeclines) {
  Child child(marker_, "interrupt");
  ASSERT_EQ(child.Line(), "ready\n");
  child.Signal(SIGINT);
  ASSERT_EQ(child.Line(), "handled\n");
  EXPECT_EQ(Marker(), "");
  // The helper's handler accepts the first signal and declines this one, so the process ends with
  // 128 + 2 = 130.
  child.Signal(SIGINT);
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_EQ(Marker(), "3 held\n");
}

TEST_F(ExitList, DosExitRunsItWithExitCodeWhileTheWorkerIsHeld) {
  Child child(marker_, "exit");
  // No line to wait for: in this mode the helper ends before it prints "ready".
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(Marker(), "0 held\n");  // TC_EXIT
}

TEST_F(ExitList, NormalEndRunsItToo) {
  Child child(marker_, "return");
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(Marker(), "0 held\n");
}

std::atomic<int> runs{0};
std::atomic<USHORT> lastCode{99};
void CountRun(USHORT code) {
  runs.fetch_add(1);
  lastCode.store(code);
}
void Racer() {
  PlatformRunExitList(TC_HARDERROR);
}

// Three callers compete, two threads and the test itself. A count of 1 proves two things at once:
// the repeated registration made no second entry, and only one caller ran the list.
TEST(ExitListInProcess, RunsOnceEvenWhenThreadsRace) {
  ASSERT_EQ(DosExitList(EXLST_ADD, CountRun), NO_ERROR);
  ASSERT_EQ(DosExitList(EXLST_ADD, CountRun), NO_ERROR);  // no second entry
  TID a = 0, b = 0;
  ASSERT_EQ(DosCreateThread(Racer, &a, nullptr), NO_ERROR);
  ASSERT_EQ(DosCreateThread(Racer, &b, nullptr), NO_ERROR);
  PlatformRunExitList(TC_HARDERROR);
  // Both threads must be finished before the count is read, or a late second run could go unseen.
  DosWaitThread(a, SEM_INDEFINITE_WAIT);
  DosWaitThread(b, SEM_INDEFINITE_WAIT);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(lastCode.load(), TC_HARDERROR);
  // The list stays spent: a later call, even with another code, runs nothing.
  PlatformRunExitList(TC_EXIT);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(DosExitList(EXLST_REMOVE, CountRun), NO_ERROR);
  EXPECT_EQ(DosExitList(EXLST_REMOVE, CountRun), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosExitList(EXLST_EXIT, nullptr), NO_ERROR);
}

}  // namespace
