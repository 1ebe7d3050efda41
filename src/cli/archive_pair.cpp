// trelvan-cli archive A: B: DIR: both drives at once, each a trelvan-cli archive of its own
// (the engine runs one job a process), into one folder whose lock keeps their numbers apart.
// This process hands the keys on (Enter to both drives, "a" or "b" and Enter to one, q to
// both), puts the drive in front of each line the drives' processes write, and ends with the
// worse of their two statuses.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/catalog.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "cli/savefile.h"
#include "platform/dos.h"

namespace {

std::atomic<int> forwardedSignal{0};
std::array<std::atomic<pid_t>, 2> parts{};

bool ForwardSignal(int signalNumber) {
  forwardedSignal.store(signalNumber);
  for (const auto& pid : parts)
    if (pid.load() > 0) ::kill(pid.load(), signalNumber);
  return true;  // ends once both drives' processes have
}

// This program's command line, as the kernel keeps it.
std::vector<std::string> OwnArguments() {
  std::string all;
  ReadWholeFile("/proc/self/cmdline", &all);
  std::vector<std::string> args;
  for (size_t begin = 0; begin < all.size();) {
    const size_t end = all.find('\0', begin);
    args.push_back(all.substr(begin, end - begin));
    begin = end == std::string::npos ? all.size() : end + 1;
  }
  return args;
}

bool SameDrive(const std::string& a, const std::string& b) {
  return a.size() == 2 && b.size() == 2 && (a[0] | 0x20) == (b[0] | 0x20) && a[1] == b[1];
}

struct Part {
  std::string drive;
  pid_t pid = -1;
  int in = -1, err = -1;
  std::string pending;  // a line not yet ended
  int status = -1;
};

// The command line with the other drive's operand left out.
std::vector<std::string> PartArguments(const std::vector<std::string>& own, size_t after,
                                       const std::string& leaveOut) {
  std::vector<std::string> args;
  bool left = false;
  for (size_t i = 0; i < own.size(); ++i) {
    if (!left && i > after && SameDrive(own[i], leaveOut)) {
      left = true;
      continue;
    }
    args.push_back(own[i]);
  }
  return args;
}

bool Start(Part* part, const std::vector<std::string>& args) {
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setpgid(0, 0);  // Ctrl-C reaches the drives through this process only, once
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::setenv("TRELVAN_ARCHIVE_PART", "1", 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(kExitFailed);
  }
  ::close(in[0]);
  ::close(err[1]);
  part->pid = pid;
  part->in = in[1];
  part->err = err[0];
  return true;
}

void Send(Part& part, const std::string& line) {
  if (part.in < 0) return;
  const std::string text = line + "\n";
  if (::write(part.in, text.data(), text.size()) != ssize_t(text.size())) {
    ::close(part.in);
    part.in = -1;
  }
}

void Hand(std::array<Part, 2>& both, const std::string& line) {
  const char key = line.empty() ? '\0' : char(line[0] | 0x20);
  if ((key == 'a' || key == 'b') && (line.size() == 1 || line == std::string(1, line[0]) + ":")) {
    for (auto& p : both)
      if ((p.drive[0] | 0x20) == key) Send(p, "");
    return;
  }
  for (auto& p : both) Send(p, line);
}

// Lines of a drive's process, the drive in front.
bool Pass(Part& part) {
  char buffer[4096];
  const ssize_t n = ::read(part.err, buffer, sizeof buffer);
  if (n <= 0) {
    if (!part.pending.empty())
      std::fprintf(stderr, "%s %s\n", part.drive.c_str(), part.pending.c_str());
    ::close(part.err);
    part.err = -1;
    return false;
  }
  part.pending.append(buffer, size_t(n));
  for (size_t nl; (nl = part.pending.find('\n')) != std::string::npos;) {
    if (nl > 0)
      std::fprintf(stderr, "%s %s\n", part.drive.c_str(), part.pending.substr(0, nl).c_str());
    part.pending.erase(0, nl + 1);
  }
  std::fflush(stderr);
  return true;
}

int Worse(int a, int b) {
  // Failed over stopped over incomplete over done.
  for (int s : {kExitFailed, kExitUsage, kExitStopped, kExitIncomplete})
    if (a == s || b == s) return s;
  return kExitDone;
}

size_t Catalogued(const std::string& dir) {
  std::string text;
  if (!ReadWholeFile(dir + "/" + kCatalogJson, &text)) return 0;
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

int RunArchivePair(Session& session) {
  const Options& o = session.options();
  const std::string dir = o.operands[2];
  const std::vector<std::string> own = OwnArguments();
  size_t command = 0;
  while (command < own.size() && own[command] != "archive") ++command;
  const size_t before = Catalogued(dir);
  std::array<Part, 2> both;
  both[0].drive = DriveOf(o.operands[0]);
  both[1].drive = DriveOf(o.operands[1]);
  PlatformSetInterruptHandler(ForwardSignal);
  for (size_t i = 0; i < 2; ++i) {
    if (!Start(&both[i], PartArguments(own, command, both[1 - i].drive)))
      return session.Report("archive: the reading of " + both[i].drive + " cannot be started",
                            kExitFailed);
    parts[i].store(both[i].pid);
  }
  bool inputOpen = true;
  while (both[0].err >= 0 || both[1].err >= 0) {
    std::vector<pollfd> watched;
    if (inputOpen) watched.push_back({STDIN_FILENO, POLLIN, 0});
    for (const auto& p : both)
      if (p.err >= 0) watched.push_back({p.err, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    for (const auto& w : watched) {
      if (!(w.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (w.fd == STDIN_FILENO) {
        std::string line;
        const Console::Input got = session.console().WaitForLine(0, &line);
        if (got == Console::Input::kLine) Hand(both, line);
        if (got == Console::Input::kEnd) {
          inputOpen = false;
          for (auto& p : both) {
            if (p.in >= 0) ::close(p.in);
            p.in = -1;
          }
        }
        continue;
      }
      for (auto& p : both)
        if (p.err == w.fd) Pass(p);
    }
  }
  int status = kExitDone;
  for (size_t i = 0; i < 2; ++i) {
    int raw = 0;
    while (::waitpid(both[i].pid, &raw, 0) < 0 && errno == EINTR) {
    }
    parts[i].store(-1);
    if (both[i].in >= 0) ::close(both[i].in);
    status = Worse(status, WIFEXITED(raw) ? WEXITSTATUS(raw) : kExitFailed);
  }
  const size_t saved = Catalogued(dir) - std::min(before, Catalogued(dir));
  SayEndOfBox(session, dir, static_cast<long long>(saved), status);
  if (const int signal = forwardedSignal.load(); signal != 0 && signal != SIGINT)
    return 128 + signal;
  return status;
}
