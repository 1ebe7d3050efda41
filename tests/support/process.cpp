/*
 * Starts programs with their standard streams on pipes, collects what they print and turns their
 * wait status into a result. Spawn resolves the program and hands the parent's pipe ends to its
 * caller, which closes input, drains output until it ends and only then reaps the process.
 * RunProgram and RunTool do this in one call; Child spreads it over its lifetime, with pid_ and
 * the descriptors at -1 once they are no longer in use or when the start failed.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> p;
  // The pointers reach into strings, which must outlive the result and stay unchanged until the
  // spawn is done.
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// argv[0] as posix_spawnp would find it on PATH, else under /usr/sbin or /sbin; "" when absent.
std::string ToolPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// mergeErrors: stderr goes into the stdout pipe, and s.err stays -1.
Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              bool mergeErrors = false) {
  Spawned s;
  const std::string program = ToolPath(argv.empty() ? std::string() : argv[0]);
  if (program.empty()) return s;
  int in[2], out[2], err[2] = {-1, -1};
  // Close-on-exec keeps the child from inheriting the parent's ends; holding the write end of its
  // own input, it would never see that input end. The copies dup2 makes on 0, 1 and 2 stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      (!mergeErrors && pipe2(err, O_CLOEXEC) != 0))
    return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, mergeErrors ? out[1] : err[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = env;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  auto argp = CStrings(args);
  auto envp = CStrings(vars);
  const int rc = posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held out[1] or err[1] itself, Drain would
  // never see the end of the output.
  close(in[0]);
  close(out[1]);
  if (!mergeErrors) close(err[1]);
  if (rc != 0) {
    s.pid = -1;
    close(in[1]);
    close(out[0]);
    if (!mergeErrors) close(err[0]);
    return s;
  }
  s.in = in[1];
  s.out = out[0];
  s.err = err[0];
  return s;
}

int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A child killed by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Drains both pipes until they close (an err of -1 counts as closed).
void Drain(int out, int err, std::string* outText, std::string* errText) {
  // poll skips a negative descriptor, so an absent or finished pipe can keep its slot. Both are
  // watched at once because a child blocked on a full stderr pipe would never finish its stdout.
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {outText, errText};
  int open = err < 0 ? 1 : 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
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
  // Writing to a child that has already ended then fails with an error instead of killing the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  Spawned s = Spawn(argv, env);
  if (s.pid < 0) return r;
  // Small inputs fit the pipe; the tests never feed more.
  if (!input.empty()) {
    const ssize_t written = write(s.in, input.data(), input.size());
    (void)written;
  }
  // A child that reads to the end of its input would otherwise never finish, and Drain would wait
  // for it forever.
  close(s.in);
  // Drained before waitpid, since a child with more output than the pipe holds cannot exit until
  // somebody reads it.
  Drain(s.out, s.err, &r.out, &r.err);
  int wstatus = 0;
  waitpid(s.pid, &wstatus, 0);
  r.status = StatusOf(wstatus);
  r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return r;
}

int RunTool(const std::vector<std::string>& argv, std::string* output,
            const std::vector<std::string>& env) {
  Spawned s = Spawn(argv, env, true);
  if (s.pid < 0) return -1;
  close(s.in);
  std::string text, none;
  Drain(s.out, -1, &text, &none);
  int wstatus = 0;
  waitpid(s.pid, &wstatus, 0);
  if (output) *output = text;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

bool HaveTool(const std::string& name) {
  return !ToolPath(name).empty();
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
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Wait also closes the pipes and reaps the killed child, so no zombie is left.
    Wait();
  }
}

bool Child::WaitForError(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Text read by earlier calls stays in err_ and is searched first, so a message that has already
  // arrived matches without waiting.
  while (err_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || errFd_ < 0) return false;
    pollfd fd{errFd_, POLLIN, 0};
    // A timeout or a failed poll goes back to the deadline check, which decides whether to give
    // up.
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

bool Child::WaitUntilStopped() {
  if (pid_ < 0) return false;
  int wstatus = 0;
  if (waitpid(pid_, &wstatus, WUNTRACED) != pid_) return false;
  if (WIFSTOPPED(wstatus)) return true;
  // Clearing the pid keeps Signal and the destructor from reaching a process that was later given
  // the same number.
  pid_ = -1;  // it ended, and is reaped
  return false;
}

void Child::CloseInput() {
  if (inFd_ >= 0) close(inFd_);
  inFd_ = -1;
}

void Child::Signal(int signalNumber) {
  if (pid_ > 0) kill(pid_, signalNumber);
}

void Child::SignalGroup(int signalNumber) {
  // A negative pid addresses the process group with that number.
  if (pid_ > 0) kill(-pid_, signalNumber);
}

RunResult Child::Wait() {
  RunResult r;
  if (inFd_ >= 0) close(inFd_);
  inFd_ = -1;
  if (pid_ < 0) return r;
  // What WaitForError has already taken from the pipe comes first, so r.err holds the whole of
  // stderr in order.
  r.err = err_;
  Drain(outFd_, errFd_, &r.out, &r.err);
  int wstatus = 0;
  waitpid(pid_, &wstatus, 0);
  // A second Wait, or the destructor after this one, finds nothing left to reap; the second Wait
  // returns a default result with status -1.
  pid_ = -1;
  r.status = StatusOf(wstatus);
  r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return r;
}
