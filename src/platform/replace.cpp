// The temporaries in flight are kept in a small list of names; the exit list removes what is
// left of them. The list's lock is never held across a service call, so a thread held at its
// gate cannot hold it while the exit list runs.
#include "platform/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "platform/dos.h"
#include "platform/writeall.h"

namespace {

// Replaces files so that whoever opens the target finds the old content or the new, not a
// half-written mix. ReplaceFile resolves links, creates a randomly named file beside the target,
// lets fill write it, syncs and closes it, and leaves the rename to CommitTemporary. The list
// behind Pending() is shared by all threads: a name enters it before its file exists and leaves
// after the rename or unlink, so an exit list run in between still finds it.
struct PendingTemporaries {
  std::mutex lock;
  std::vector<std::string> names;
  std::once_flag hooked;
};

PendingTemporaries& Pending() {
  static PendingTemporaries* pending = new PendingTemporaries;  // used up to the last moment
  return *pending;
}

// Ignores the termination code. A noted name may not exist yet or may already be renamed; unlink
// then merely fails and the loop goes on.
void RemovePendingTemporaries(USHORT) {
  PendingTemporaries& pending = Pending();
  std::lock_guard guard(pending.lock);
  for (const std::string& name : pending.names) ::unlink(name.c_str());
  pending.names.clear();
}

void Note(const std::string& name) {
  PendingTemporaries& pending = Pending();
  // Hooked once, and before the lock is taken, because DosExitList passes DosGate, where a
  // suspended thread stops.
  std::call_once(pending.hooked, [] { DosExitList(EXLST_ADD, RemovePendingTemporaries); });
  std::lock_guard guard(pending.lock);
  pending.names.push_back(name);
}

void Forget(const std::string& name) {
  PendingTemporaries& pending = Pending();
  std::lock_guard guard(pending.lock);
  std::erase(pending.names, name);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}() ^
                                                (std::uint64_t(::getpid()) << 32)};
  // Sixteen hex digits and the closing NUL; the format pads with zeros, so the length is fixed.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// Some file systems refuse to sync a folder; that costs only the guarantee after a crash.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr int kNameAttempts = 16;

}  // namespace

// Works on the text alone: "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string FolderOfPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ReplacedPathOf(const std::string& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
  char resolved[PATH_MAX];
  if (::realpath(target.c_str(), resolved) == nullptr) return target;
  return resolved;
}

std::string NoteTemporaryFor(const std::string& target) {
  std::string name = FolderOfPath(target) + "/" + kTemporaryPrefix + RandomSuffix() + ".tmp";
  Note(name);
  return name;
}

int CommitTemporary(const std::string& temporary, const std::string& target) {
  int error = 0;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved at once, since the unlink below may overwrite errno.
    error = errno;
    ::unlink(temporary.c_str());
  }
  Forget(temporary);
  if (error == 0) SyncFolder(FolderOfPath(target));
  return error;
}

void ForgetTemporary(const std::string& temporary) {
  Forget(temporary);
}

void DiscardTemporary(const std::string& temporary) {
  ::unlink(temporary.c_str());
  Forget(temporary);
}

int ReplaceFile(const std::string& given, const std::function<bool(int fd)>& fill,
                unsigned newMode) {
  const std::string target = ReplacedPathOf(given);
  struct stat status {};
  const bool exists = ::stat(target.c_str(), &status) == 0;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = NoteTemporaryFor(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode);
    if (fd < 0) {
      const int error = errno;
      Forget(temporary);
      // Only a name already taken is worth another try with a new suffix; other errors go straight
      // to the caller.
      if (error != EEXIST) return error;
    }
  }
  if (fd < 0) return EEXIST;
  // Cleared so that a fill returning false without setting errno is reported as EIO, not as a
  // stale error.
  errno = 0;
  // The umask does not touch fchmod, so an existing file's mode carries over exactly: 0100664 &
  // 07777 gives 0664.
  bool ok = (!exists || ::fchmod(fd, status.st_mode & 07777) == 0) && fill(fd);
  int error = ok ? 0 : (errno != 0 ? errno : EIO);
  if (ok && ::fsync(fd) != 0) error = errno;
  // A close can still report a failed write, but an earlier error takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    DiscardTemporary(temporary);
    return error;
  }
  return CommitTemporary(temporary, target);
}

int ReplaceFileWith(const std::string& target, std::string_view bytes, unsigned newMode) {
  return ReplaceFile(
      target, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }, newMode);
}
