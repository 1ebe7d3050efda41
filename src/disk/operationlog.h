// The record of a virtual drive's operations: its newest lines kept in memory for the tests, and
// written line by line to IMAGE.log when the fault plan says "log" or TRELVAN_VDISK_LOG is set.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/os2types.h"

std::string OperationLogPath(const std::string& image);

// TRELVAN_VDISK_LOG set to anything but "" or "0".
bool LogRequestedByEnvironment();

// "1/0/3": numbers as the record of operations and the fault counts write them.
std::string JoinedBySlashes(std::initializer_list<ULONG> values);

// Not locked: its drive's mutex guards it.
class OperationLog {
 public:
  // Many times the lines of the longest job, yet a drive used all day holds at most a few MB.
  static constexpr std::size_t kKeptLines = 32768;

  explicit OperationLog(std::string path);

  // The line, with " -> ERROR" after a failure; to the file as well with toFile. The oldest
  // line kept in memory goes once kKeptLines are there.
  void Record(const std::string& line, USHORT result, bool toFile);
  std::vector<std::string> Lines() const { return {lines_.begin(), lines_.end()}; }
  void Clear() { lines_.clear(); }

 private:
  std::string path_;
  std::deque<std::string> lines_;
};
