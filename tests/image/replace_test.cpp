// Saving over an existing file: a save that is killed halfway or runs out of room leaves the
// old file whole. The save runs in a child process (save_child) where it must be ended.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "image/fixture.h"

extern char** environ;

namespace {

const std::string kChild = TRELVAN_BINARY_DIR "/tests/image/save_child";

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd = -1) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kChild.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, kChild.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

off_t SizeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

}  // namespace

using SaveOverOldFile = ImageJobTest;

TEST_F(SaveOverOldFile, KilledHalfwayLeavesOldFileWhole) {
  const std::string source = MakeFloppy(k1440, "source.img");
  const std::string target = dir.file("target.img");
  const Bytes old(300000, 0x77);
  ASSERT_TRUE(WriteFileBytes(target, old));

  // Twelve messages into the save: geometry and the progress of blocks 0 to 10, so ten
  // blocks are written and the eleventh is next.
  const pid_t child = Spawn({source, target, "stop-at", "12"});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended with status " << status;

  const std::vector<std::string> temporary = Leftovers();
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_EQ(SizeOf(dir.file(temporary[0])), 8 + 10 * 65536) << "the save is halfway";
  EXPECT_EQ(ReadFileBytes(target), old);

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFileBytes(target), old) << "the old file is whole";

  // The next save goes through and replaces it.
  Load(source);
  ASSERT_EQ(Run(WriteImageFileJob, target), (EndPair{0, 0}));
  EXPECT_EQ(SizeOf(target), 1474568);
}

// Ended by a signal in the middle (SIGTERM; a second Ctrl-C ends through the same exit list),
// the save leaves neither a changed target nor its temporary file.
TEST_F(SaveOverOldFile, TerminatedHalfwayLeavesNoTemporary) {
  const std::string source = MakeFloppy(k1440, "source.img");
  const std::string target = dir.file("target.img");
  const Bytes old(300000, 0x55);
  ASSERT_TRUE(WriteFileBytes(target, old));
  const pid_t child = Spawn({source, target, "stop-at", "12"});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended with status " << status;
  ASSERT_EQ(Leftovers().size(), 1u) << "the save is halfway";

  ::kill(child, SIGTERM);
  ::kill(child, SIGCONT);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(ReadFileBytes(target), old);
}

TEST_F(SaveOverOldFile, FileSizeLimitIsAnErrorAndKeepsOldFile) {
  const std::string source = MakeFloppy(k1440, "source.img");
  const std::string target = dir.file("target.img");
  const Bytes old(200000, 0x33);
  ASSERT_TRUE(WriteFileBytes(target, old));

  const std::string report = dir.file("report.txt");
  FILE* out = std::fopen(report.c_str(), "w");
  ASSERT_NE(out, nullptr);
  const pid_t child = Spawn({source, target, "file-limit", "500000"}, fileno(out));
  std::fclose(out);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  int kind = -1, code = -1;
  FILE* in = std::fopen(report.c_str(), "r");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(std::fscanf(in, "%d %d", &kind, &code), 2);
  std::fclose(in);
  EXPECT_EQ(kind, 0);
  EXPECT_NE(code, 0) << "a save that did not fit is no success";
  EXPECT_EQ(ReadFileBytes(target), old);
  EXPECT_TRUE(Leftovers().empty());
}

// A real full file system, where this process may mount one.
TEST_F(SaveOverOldFile, FullFileSystemIsAnErrorAndKeepsOldFile) {
  const std::string source = MakeFloppy(k1440, "source.img");
  Load(source);
  const std::string mountPoint = dir.file("small");
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string target = mountPoint + "/target.img";
  const Bytes old(400000, 0x44);
  const bool written = WriteFileBytes(target, old);
  const EndPair end = written ? Run(WriteImageFileJob, target) : EndPair{-1, -1};
  const Bytes after = ReadFileBytes(target);
  std::vector<std::string> entries;
  if (DIR* d = ::opendir(mountPoint.c_str())) {
    while (const dirent* e = ::readdir(d)) entries.emplace_back(e->d_name);
    ::closedir(d);
  }
  ::umount(mountPoint.c_str());
  ASSERT_TRUE(written);
  EXPECT_EQ(end.kind, 0);
  EXPECT_NE(end.code, 0);
  EXPECT_EQ(after, old);
  EXPECT_EQ(entries.size(), 3u) << "only ., .. and the old file";
}
