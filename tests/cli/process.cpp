/*
 * Starts programs with all three standard streams on pipes and collects what they write and how
 * they end. RunProgram does this in one go: spawn, feed the input, close it, drain both outputs,
 * reap. Child splits the same steps so that a test can watch standard error, type or send a signal
 * in between; its Wait then does the draining and reaping. Both go through Spawn, Drain and
 * StatusOf. TempDir and the byte helpers provide the files.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace {

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// The pointers lead into the strings passed in, which must stay alive and unchanged until the
// spawn is done; the null ends the list.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Spawned s;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the copies made by dup2 below
  // lose the flag and stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  vars.insert(vars.end(), env.begin(), env.end());
  auto argp = CStrings(args);
  auto envp = CStrings(vars);
  const int rc = posix_spawnp(&s.pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies now. If the parent kept out[1] or err[1] open, Drain would never
  // see the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    s.pid = -1;
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return s;
  }
  s.in = in[1];
  s.out = out[0];
  s.err = err[0];
  return s;
}

int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // The shell's convention: a child killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Drains both pipes until they close.
void Drain(int out, int err, std::string* outText, std::string* errText) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {outText, errText};
  int open = 2;
  while (open > 0) {
    // Waiting on both pipes at once matters: reading one to its end first could block forever
    // while the child is stuck on the other, full one.
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the slot can stay and the index still fits texts.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env) {
  RunResult r;
  // A child that ends without reading its input would otherwise kill the test process on write.
  signal(SIGPIPE, SIG_IGN);
  Spawned s = Spawn(argv, env);
  if (s.pid < 0) return r;
  // Small inputs fit the pipe; the tests never feed more.
  if (!input.empty()) {
    const ssize_t written = write(s.in, input.data(), input.size());
    (void)written;
  }
  // Gives the child its end of input; a program that reads to the end would hang without it.
  close(s.in);
  Drain(s.out, s.err, &r.out, &r.err);
  int wstatus = 0;
  waitpid(s.pid, &wstatus, 0);
  r.status = StatusOf(wstatus);
  return r;
}

bool HaveTool(const std::string& name) {
  return RunProgram({"sh", "-c", "command -v " + name}).status == 0;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             bool keepInput) {
  Spawned s = Spawn(argv, env);
  pid_ = s.pid;
  if (pid_ < 0) return;
  if (keepInput) {
    signal(SIGPIPE, SIG_IGN);
    inFd_ = s.in;
  } else {
    close(s.in);
  }
  outFd_ = s.out;
  errFd_ = s.err;
}

Child::~Child() {
  // Wait sets pid_ to -1, so a child already reaped is not killed again under a number the system
  // may have reused.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

bool Child::WaitForError(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Searches everything received so far, so text that arrived before the call matches at once;
  // waiting for a repeated prompt needs wording that differs.
  while (err_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || errFd_ < 0) return false;
    pollfd fd{errFd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above, which ends the loop.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(errFd_, buf, sizeof buf);
    if (n <= 0) return err_.find(text) != std::string::npos;
    err_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void Child::Type(const std::string& text) {
  if (inFd_ < 0) return;
  const ssize_t written = write(inFd_, text.data(), text.size());
  (void)written;
}

void Child::Signal(int signalNumber) {
  if (pid_ > 0) kill(pid_, signalNumber);
}

RunResult Child::Wait() {
  RunResult r;
  // Closed before draining, since a child still waiting for input would never close its outputs.
  if (inFd_ >= 0) close(inFd_);
  inFd_ = -1;
  if (pid_ < 0) return r;
  // What WaitForError has already taken from the pipe comes first, so the result holds the whole
  // of standard error.
  r.err = err_;
  Drain(outFd_, errFd_, &r.out, &r.err);
  int wstatus = 0;
  waitpid(pid_, &wstatus, 0);
  pid_ = -1;
  r.status = StatusOf(wstatus);
  return r;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/trelvan-cli-XXXXXX";
  // mkdtemp replaces the X's in place. On failure path_ stays empty, and the destructor then
  // removes nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
