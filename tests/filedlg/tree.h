// A small directory tree in a fresh temporary folder, removed again at the end:
//   images/ a.img b.IMG disk[1].img .hidden.img notes.txt old/x.img new/ .cache/
//   empty/  afile  pipe (a FIFO)  link -> images  dangling -> nowhere
#pragma once

#include <string>

namespace filedlg_test {

class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  std::string operator/(const std::string& rest) const { return root_ + "/" + rest; }

 private:
  std::string root_;
};

void WriteFile(const std::string& path, const std::string& content = "x");
void MakeDirectory(const std::string& path);
// Removes a tree (no links followed).
void RemoveTree(const std::string& path);

// Keeps the current directory and HOME and puts them back.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard();
  ~CurrentDirectoryGuard();
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  std::string cwd_, home_;
  bool hadHome_;
};

}  // namespace filedlg_test
