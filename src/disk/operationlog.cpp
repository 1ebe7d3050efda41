#include "disk/operationlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/dos.h"

namespace {

std::string Suffix(USHORT result) {
  return result == NO_ERROR ? std::string() : " -> " + std::to_string(result);
}

}  // namespace

std::string OperationLogPath(const std::string& image) {
  return image + ".log";
}

bool LogRequestedByEnvironment() {
  const char* value = std::getenv("TRELVAN_VDISK_LOG");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

std::string JoinedBySlashes(std::initializer_list<ULONG> values) {
  std::string out;
  for (ULONG v : values) {
    if (!out.empty()) out += '/';
    out += std::to_string(v);
  }
  return out;
}

OperationLog::OperationLog(std::string path) : path_(std::move(path)) {}

void OperationLog::Record(const std::string& line, USHORT result, bool toFile) {
  std::string text = line + Suffix(result);
  if (lines_.size() == kKeptLines) lines_.pop_front();
  lines_.push_back(text);
  if (!toFile) return;
  // Opened for each line, so that a log removed or moved between runs starts afresh, and
  // written with one call, so that a process ended by a signal leaves whole lines.
  const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  text += '\n';
  [[maybe_unused]] const ssize_t n = write(fd, text.data(), text.size());
  close(fd);
}
