#include "cli/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/replacefile.h"
#include "platform/dos.h"
#include "platform/replace.h"

USHORT SaveFileWhole(const std::string& path, std::span<const BYTE> bytes) {
  ReplacementFile file;
  if (const USHORT rc = file.Open(path.c_str()); rc != NO_ERROR) return rc;
  for (size_t done = 0; done < bytes.size();) {
    // A USHORT holds the count, so the data goes out in pieces: 70000 bytes as 32768, 32768 and
    // 4464.
    const auto chunk = static_cast<USHORT>(std::min<size_t>(bytes.size() - done, 32768));
    USHORT written = 0;
    const USHORT rc = DosWrite(file.handle(), bytes.data() + done, chunk, &written);
    if (rc != NO_ERROR) return rc;
    // A short write without an error code is taken as a full disk.
    if (written != chunk) return ERROR_DISK_FULL;
    done += chunk;
  }
  return file.Commit();
}

USHORT SaveTextWhole(const std::string& path, const std::string& text) {
  return SaveFileWhole(
      path, std::span<const BYTE>(reinterpret_cast<const BYTE*>(text.data()), text.size()));
}

USHORT AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  const std::string text = line + "\n";
  // Line and newline go in one write, so O_APPEND puts them at the end together.
  const ssize_t written = ::write(fd, text.data(), text.size());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return written == ssize_t(text.size()) && synced ? NO_ERROR : ERROR_WRITE_FAULT;
}

namespace {

std::string Errno(int error) {
  return std::strerror(error);
}

// The file's descriptor once it is known to be a regular file; -1 with the reason otherwise.
int OpenRegular(const std::string& path, std::string* why) {
  // Without O_NONBLOCK the open of a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return *why = Errno(errno), -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return *why = "not a regular file", -1;
  }
  return fd;
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t limit, std::string* text, std::string* why) {
  const int fd = OpenRegular(path, why);
  if (fd < 0) return false;
  std::string all;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = Errno(errno);
      break;
    }
    if (got == 0) {
      ::close(fd);
      *text = std::move(all);
      return true;
    }
    if (all.size() + size_t(got) > limit) {
      *why = "larger than " + std::to_string(limit) + " bytes";
      break;
    }
    all.append(buffer, size_t(got));
  }
  ::close(fd);
  return false;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::string why;
  return ReadRegularFile(path, size_t{64} << 20, text, &why);
}

std::string FolderProblem(const std::string& folder, size_t bytes) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    return folder + (errno == ENOENT ? ": no such folder" : ": " + Errno(errno));
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  // Tried for real: permissions alone do not tell a read-only mount or a full disk.
  const std::string trial = NoteTemporaryFor(folder + "/trial");
  const int fd = ::open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    ForgetTemporary(trial);
    if (error == ENOSPC || error == EDQUOT)
      return folder + ": no room for " + std::to_string(bytes) + " bytes";
    return folder + ": cannot be written (" + Errno(error) + ")";
  }
  const int error = bytes == 0 ? 0 : ::posix_fallocate(fd, 0, off_t(bytes));
  ::close(fd);
  DiscardTemporary(trial);
  if (error == ENOSPC || error == EDQUOT)
    return folder + ": no room for " + std::to_string(bytes) + " bytes";
  // A file system that cannot reserve room is no reason to refuse.
  if (error != 0 && error != EOPNOTSUPP && error != EINVAL)
    return folder + ": cannot be written (" + Errno(error) + ")";
  return "";
}

std::string DestinationProblem(const std::string& path, size_t bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return path + ": a folder";
    // Saved to again and again and read back on a resume: a pipe would block the save for
    // good, and a device is no file the map's positions could refer to.
    if (!S_ISREG(st.st_mode)) return path + ": not a regular file";
    if (::access(path.c_str(), W_OK) != 0) return path + ": " + Errno(errno);
  }
  return FolderProblem(FolderOfPath(ReplacedPathOf(path)), bytes);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // True for directories as well.
  return ::stat(path.c_str(), &st) == 0;
}
