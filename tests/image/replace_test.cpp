// Saving over an existing file: a save that is killed halfway or runs out of room leaves the
// old file whole. The save runs in a child process (save_child) where it must be ended.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>

#include "image/fixture.h"
#include "support/process.h"

namespace {

const std::string kChild = TRELVAN_BINARY_DIR "/tests/image/save_child";

std::vector<std::string> ChildArgs(std::vector<std::string> args) {
  args.insert(args.begin(), kChild);
  return args;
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
  Child child(ChildArgs({source, target, "stop-at", "12"}));
  ASSERT_TRUE(child.WaitUntilStopped()) << "the child ended before its stop";

  const std::vector<std::string> temporary = Leftovers();
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_EQ(SizeOf(dir.file(temporary[0])), 8 + 10 * 65536) << "the save is halfway";
  EXPECT_EQ(ReadFileBytes(target), old);

  child.Signal(SIGKILL);
  EXPECT_TRUE(child.Wait().signal != 0);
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
  Child child(ChildArgs({source, target, "stop-at", "12"}));
  ASSERT_TRUE(child.WaitUntilStopped()) << "the child ended before its stop";
  ASSERT_EQ(Leftovers().size(), 1u) << "the save is halfway";

  child.Signal(SIGTERM);
  child.Signal(SIGCONT);
  const RunResult ended = child.Wait();
  ASSERT_EQ(ended.signal, 0) << "the exit list ends the process";
  EXPECT_EQ(ended.status, 128 + SIGTERM);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(ReadFileBytes(target), old);
}

TEST_F(SaveOverOldFile, FileSizeLimitIsAnErrorAndKeepsOldFile) {
  const std::string source = MakeFloppy(k1440, "source.img");
  const std::string target = dir.file("target.img");
  const Bytes old(200000, 0x33);
  ASSERT_TRUE(WriteFileBytes(target, old));

  const RunResult ended = RunProgram(ChildArgs({source, target, "file-limit", "500000"}));
  ASSERT_EQ(ended.signal, 0);
  ASSERT_EQ(ended.status, 0) << ended.err;
  int kind = -1, code = -1;
  ASSERT_EQ(std::sscanf(ended.out.c_str(), "%d %d", &kind, &code), 2) << ended.out;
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
