// Progress of a job on standard error: on a terminal one line redrawn in place (activity word,
// bar, "Track n of m", time left); otherwise a plain line now and then, for logs.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/os2types.h"

class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* out, bool terminal, bool quiet)
      : out_(out), terminal_(terminal), quiet_(quiet) {}
  // UM_PROGRESS: cylinder being worked on (from 0) and the cylinder count; 0 ends the display.
  void Update(USHORT activity, USHORT cylinder, USHORT count);
  // Clears a line drawn in place so that a message can be written.
  void Interrupt();
  // The line as it would be drawn (for tests): activity, bar of width cells, track, time left.
  static std::string Line(USHORT activity, unsigned current, unsigned total, int secondsLeft,
                          int width);

 private:
  std::FILE* out_;
  bool terminal_, quiet_;
  bool drawn_ = false;
  int lastQuarter_ = -1;
  std::chrono::steady_clock::time_point start_{};
  bool started_ = false;
};
