/*
 * Builds the directory tree the dialog tests work on and restores the process state they change.
 * The Tree constructor makes a uniquely named folder and fills it through the helpers, and its
 * destructor deletes it. Failures are reported as test failures, except while deleting, where
 * errors are dropped.
 */
#include "filedlg/tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace filedlg_test {

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void MakeDirectory(const std::string& path) {
  // ASSERT leaves only this helper; the caller carries on after a failure.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

Tree::Tree() {
  // mkdtemp replaces the six X in place, so base then holds the real name.
  std::string base = std::filesystem::temp_directory_path().string() + "/trelvan-filedlg-XXXXXX";
  root_ = mkdtemp(base.data()) ? base : std::string();
  EXPECT_FALSE(root_.empty());
  MakeDirectory(*this / "images");
  for (const char* name : {"a.img", "b.IMG", "disk[1].img", ".hidden.img", "notes.txt"})
    WriteFile(*this / "images/" + name);
  MakeDirectory(*this / "images/old");
  WriteFile(*this / "images/old/x.img");
  MakeDirectory(*this / "images/new");
  MakeDirectory(*this / "images/.cache");
  MakeDirectory(*this / "empty");
  WriteFile(*this / "afile");
  EXPECT_EQ(mkfifo((*this / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(symlink("images", (*this / "link").c_str()), 0);
  EXPECT_EQ(symlink("nowhere", (*this / "dangling").c_str()), 0);
}

Tree::~Tree() {
  if (!root_.empty()) RemoveTree(root_);
}

CurrentDirectoryGuard::CurrentDirectoryGuard() {
  char buffer[PATH_MAX];
  cwd_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
  const char* home = std::getenv("HOME");
  // An unset HOME is remembered apart from an empty one.
  hadHome_ = home != nullptr;
  if (home) home_ = home;
}

CurrentDirectoryGuard::~CurrentDirectoryGuard() {
  EXPECT_EQ(chdir(cwd_.c_str()), 0);
  if (hadHome_)
    setenv("HOME", home_.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace filedlg_test
