/*
 * Saves whole files through a replacement that takes effect on Commit, appends synced lines to a
 * log, and reads files back.
 */
#include "cli/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "image/replacefile.h"
#include "platform/dos.h"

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

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  // An empty file sets only the failbit of this stream, which is not tested, so it yields empty
  // text and true.
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // True for directories as well.
  return ::stat(path.c_str(), &st) == 0;
}
