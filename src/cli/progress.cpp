#include "cli/progress.h"

#include <cstdlib>

#include "cli/texts.h"

namespace {
constexpr int kBarWidth = 30;
}

std::string ProgressDisplay::Line(USHORT activity, unsigned current, unsigned total,
                                  int secondsLeft, int width) {
  std::string line = ProgramString(static_cast<USHORT>(activity + 10));
  line.resize(11, ' ');
  const unsigned filled = total ? current * static_cast<unsigned>(width) / total : 0;
  line += '[';
  line.append(filled, '#');
  line.append(static_cast<size_t>(width) - filled, '.');
  line += "] ";
  line += TrackText(current, total);
  if (secondsLeft >= 0) {
    char left[32];
    std::snprintf(left, sizeof left, "  %d:%02d left", secondsLeft / 60, secondsLeft % 60);
    line += left;
  }
  return line;
}

void ProgressDisplay::Update(USHORT activity, USHORT cylinder, USHORT count) {
  if (quiet_) return;
  if (count == 0) {
    Interrupt();
    started_ = false;
    lastQuarter_ = -1;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // The clock runs from a job's first message to its last; a write that formats each
  // cylinder before it writes it changes its activity word all the time.
  if (!started_) {
    started_ = true;
    start_ = now;
    lastQuarter_ = -1;
  }
  // The message names the cylinder about to be worked on, so cylinder tracks are done.
  const unsigned current = cylinder + 1u > count ? count : cylinder + 1u;
  int secondsLeft = -1;
  if (cylinder > 0) {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    secondsLeft = static_cast<int>(elapsed * (count - cylinder) / cylinder + 0.5);
  }
  if (terminal_) {
    std::fprintf(out_, "\r%s\x1b[K",
                 Line(activity, current, count, secondsLeft, kBarWidth).c_str());
    drawn_ = true;
  } else {
    // A program that shows the progress itself (the desktop's box) asks for every track.
    static const bool everyTrack = std::getenv("TRELVAN_PROGRESS_EVERY_TRACK") != nullptr;
    const int quarter = static_cast<int>(cylinder * (everyTrack ? count : 4u) / count);
    if (quarter == lastQuarter_) return;
    lastQuarter_ = quarter;
    std::fprintf(out_, "%s: %s\n", ProgramString(static_cast<USHORT>(activity + 10)),
                 TrackText(current, count).c_str());
  }
  std::fflush(out_);
}

void ProgressDisplay::Interrupt() {
  if (!drawn_) return;
  std::fprintf(out_, "\r\x1b[K");
  std::fflush(out_);
  drawn_ = false;
}
