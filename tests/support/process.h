// Running programs from tests: the programs under test, trelvan-vdisk and the outside checkers
// (dosfstools, mtools), without a shell, with input from a pipe and output captured. Every test
// folder spawns through here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it could not start
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out, err;
};

// argv[0] is a path, or a name found on PATH or else under /usr/sbin or /sbin (where dosfstools
// lives, which a plain user's PATH may lack). env entries "NAME=value" go ahead of ours, so they
// hold over the same names in our environment.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                     const std::vector<std::string>& env = {});
// The same with standard input at its end and stdout and stderr together in *output (when
// given); returns the exit status, -1 when it could not be started or was killed.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr,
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
  // Waits for the child to stop itself (SIGSTOP); false when it ended instead.
  bool WaitUntilStopped();
  void Signal(int signalNumber);
  // To the child's whole process group, as a terminal sends Ctrl-C (the child must lead one:
  // started through setsid(1)).
  void SignalGroup(int signalNumber);
  void Type(const std::string& text);
  // The end of standard input, as when the user presses no key at all until it ends.
  void CloseInput();
  RunResult Wait();

 private:
  pid_t pid_ = -1;
  int errFd_ = -1, outFd_ = -1, inFd_ = -1;
  std::string err_;
};
