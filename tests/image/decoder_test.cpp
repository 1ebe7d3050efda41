// The decoder as a process of its own, seen from outside while it waits on a file that never
// ends (a FIFO kept open): it starts with no signal blocked or caught, a stop of the job ends
// it at once, and it dies with the program that started it, even when that one is killed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/jobrecord.h"
#include "image/archival.h"
#include "support/tools.h"

extern char** environ;

namespace {

const std::string kChild = TRELVAN_BINARY_DIR "/tests/image/decode_child";

std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  return "";
}

std::string Trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(" \t"));
  return text;
}

// The decoder that parent started, or -1 after waiting five seconds for one.
pid_t DecoderOf(pid_t parent) {
  for (int tries = 0; tries < 500; ++tries) {
    if (DIR* proc = opendir("/proc")) {
      while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        if (Trimmed(StatusField(pid, "PPid")) == std::to_string(parent) &&
            Trimmed(StatusField(pid, "Name")) == "trelvan-decoder") {
          closedir(proc);
          return pid;
        }
      }
      closedir(proc);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool GoneWithin(pid_t pid, int seconds) {
  for (int tries = 0; tries < seconds * 100; ++tries) {
    const std::string state = Trimmed(StatusField(pid, "State"));
    if (state.empty() || state[0] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

const ArchivalFormat& ImageDisk() {
  static const BYTE start[] = {'I', 'M', 'D', ' '};
  return *ArchivalFormatOf(start, "");
}

class DecoderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo = dir.file("endless.imd");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ResetJobRecord();
  }
  void TearDown() override {
    if (writer >= 0) close(writer);
    ResetJobRecord();
  }

  // The start of an ImageDisk file into the FIFO, and then nothing more: the decoder that
  // reads it waits for the rest. Blocks until the decoder has the FIFO open.
  void FeedTheStart() {
    writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string start = "IMD 1.18: 01/01/2000 00:00:00\r\n" + std::string(600, 'x');
    ASSERT_EQ(write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  }

  TempDir dir;
  std::string fifo;
  int writer = -1;
};

TEST_F(DecoderProcessTest, StartsWithNoSignalBlockedAndEndsAtOnceOnAStop) {
  // The program blocks SIGINT and SIGTERM in every thread; its decoder must not inherit that.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  JobEnd end{99, 99};
  std::thread parent([&] {
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    DecodedFile decoded;
    end = DecodeArchivalFile(fifo, ImageDisk(), &decoded);
  });
  FeedTheStart();
  const pid_t decoder = DecoderOf(getpid());
  EXPECT_GT(decoder, 0);
  if (decoder > 0) {
    EXPECT_EQ(Trimmed(StatusField(decoder, "SigBlk")), "0000000000000000");
    // A sanitizer's runtime catches the fault signals; the ending ones are left to end it.
    const unsigned long caught = std::stoul(StatusField(decoder, "SigCgt"), nullptr, 16);
    for (int ends : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(caught & (1ul << (ends - 1)), 0u) << ends;
  }
  Job.StopRequested.store(1);
  parent.join();
  EXPECT_EQ(end, kEndedWithoutMessage);
  if (decoder > 0) {
    EXPECT_TRUE(GoneWithin(decoder, 1));
  }
}

TEST_F(DecoderProcessTest, DiesWithTheProgramThatStartedIt) {
  if (access(kChild.c_str(), X_OK) != 0) GTEST_SKIP() << "no decode_child";
  const char* argv[] = {kChild.c_str(), fifo.c_str(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(
      posix_spawn(&child, kChild.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  FeedTheStart();
  const pid_t decoder = DecoderOf(child);
  ASSERT_GT(decoder, 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const bool gone = GoneWithin(decoder, 5);
  EXPECT_TRUE(gone);
  if (!gone) kill(decoder, SIGKILL);
}

}  // namespace
