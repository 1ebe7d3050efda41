// Replacing a file whole: the file is the old one or the new one, never a mix, whoever else
// replaces it at the same time, and no temporary is left behind.
#include "platform/replace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/tools.h"

namespace {

std::string Text(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Only the start of a name is compared, so whatever follows the prefix does not matter. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> Temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  if (DIR* d = ::opendir(dir.path().c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, kTemporaryPrefix, std::strlen(kTemporaryPrefix)) == 0)
        found.emplace_back(e->d_name);
    ::closedir(d);
  }
  return found;
}

// 07777 keeps the permission, set-id and sticky bits and drops the file type; 0 also stands for a
// failed stat.
unsigned ModeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(ReplaceFile, NewAndOldFilesKeepTheirModesAndLinksStayLinks) {
  TempDir dir;
  const std::string target = dir.file("plan");
  // A fixed umask makes the expected mode independent of the shell that runs the test: 022 takes
  // nothing away from 0640.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(ReplaceFileWith(target, "one\n", 0640), 0);
  EXPECT_EQ(Text(target), "one\n");
  EXPECT_EQ(ModeOf(target), 0640u);
  // 0600 differs from the 0640 given at creation, so the check below can tell that the mode came
  // from the file as it stood.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(ReplaceFileWith(target, "two\n"), 0);
  EXPECT_EQ(Text(target), "two\n");
  EXPECT_EQ(ModeOf(target), 0600u) << "an existing file keeps its mode";

  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(ReplaceFileWith(link, "three\n"), 0);
  struct stat status {};
  // lstat looks at the link itself; stat would follow it and report the file behind it.
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(Text(target), "three\n");
  EXPECT_TRUE(Temporaries(dir).empty());
  ::umask(mask);
}

TEST(ReplaceFile, AFailedFillOrFolderLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string target = dir.file("plan");
  ASSERT_EQ(ReplaceFileWith(target, "old\n"), 0);
  EXPECT_NE(ReplaceFile(target, [](int) { return false; }), 0);
  EXPECT_EQ(Text(target), "old\n");
  EXPECT_EQ(ReplaceFileWith(dir.file("missing/plan"), "x"), ENOENT);
  EXPECT_TRUE(Temporaries(dir).empty());
}

// What a fixed temporary name got wrong: writers at the same time each finish whole.
TEST(ReplaceFile, WritersAtTheSameTimeDoNotMeet) {
  TempDir dir;
  const std::string target = dir.file("plan");
  std::vector<std::string> texts;
  // Every text has its own letter and length, from 20000 times 'a' to 20005 times 'f', so a mix of
  // two writers or a text cut short equals none of them.
  for (int i = 0; i < 6; ++i) texts.push_back(std::string(20000 + i, static_cast<char>('a' + i)));
  std::vector<int> failures(texts.size(), 0);
  std::vector<std::thread> writers;
  for (size_t i = 0; i < texts.size(); ++i) {
    // i is captured by value because the loop variable moves on while the threads run. Each thread
    // touches only its own failures[i], so plain ints do without a lock.
    writers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round)
        failures[i] += ReplaceFileWith(target, texts[i]) != 0;
    });
  }
  for (auto& w : writers) w.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  const std::string last = Text(target);
  EXPECT_NE(std::find(texts.begin(), texts.end(), last), texts.end()) << "a whole text";
  EXPECT_TRUE(Temporaries(dir).empty());
}

}  // namespace
