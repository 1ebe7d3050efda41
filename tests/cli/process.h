// Running programs from the command-line tests: the program under test, trelvan-vdisk and the
// outside checkers (dosfstools, mtools), with input from a pipe and output captured.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it could not start
  std::string out, err;
};

// argv[0] is a path or a name found on PATH. env entries "NAME=value" are added to ours.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                     const std::vector<std::string>& env = {});
bool HaveTool(const std::string& name);

// A child whose standard error is watched while it runs, for signals sent mid-job.
class Child {
 public:
  // keepInput: standard input stays a pipe that Type writes to (otherwise it is at its end).
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        bool keepInput = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Reads standard error until it contains text or the child ends; false on the latter or
  // after timeoutMs.
  bool WaitForError(const std::string& text, int timeoutMs);
  void Signal(int signalNumber);
  void Type(const std::string& text);
  RunResult Wait();

 private:
  pid_t pid_ = -1;
  int errFd_ = -1, outFd_ = -1, inFd_ = -1;
  std::string err_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
