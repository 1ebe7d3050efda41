// The Tracks pane: the activity word, "Track n of m" and a bar while a job runs; the last
// action between jobs.
#include <algorithm>
#include <cstdio>
#include <string>

#include "ui/ui.h"

namespace {

struct TracksState {
  USHORT TrackTotal = 0;
  USHORT TrackCurrent = 0;
  // How far the last job got: its last cylinder count and the track it was on.
  USHORT ReachedTotal = 0;
  USHORT ReachedTrack = 0;
  LONG margin = 0, baseline = 0, halfHeight = 0;
};
// One pane exists; its state lives here.
TracksState Tracks;

constexpr USHORT kLeftText = DT_TEXTATTRS | DT_LEFT | DT_TOP;
constexpr USHORT kRightText = DT_TEXTATTRS | DT_RIGHT | DT_TOP;

void DrawText(HPS ps, RECTL box, const char* text, USHORT flags) {
  WinDrawText(ps, -1, text, &box, 0, 0, flags);
}

void DrawBar(HPS ps, LONG left, LONG right) {
  POINTL from{left, Tracks.baseline - Tracks.halfHeight};
  POINTL to{right, Tracks.baseline + Tracks.halfHeight};
  GpiMove(ps, &from);
  GpiBox(ps, DRO_OUTLINEFILL, &to, 0, 0);
}

// Numbers above three digits do not fit the original's fields; they are shown whole.
void FormatCount(char (&field)[8], USHORT value) {
  std::snprintf(field, sizeof field, "%u", static_cast<unsigned>(value));
}

LONG BarEnd(LONG width, USHORT track, USHORT total) {
  const LONG m = Tracks.margin;
  const ULONG span = static_cast<ULONG>(width - 2 * m - 1);
  return m + static_cast<LONG>(span * std::min(track, total) / total);
}

// Between jobs: a full bar for a job that ran to its end; for one that was stopped or failed,
// the part it did, so that a half-written target never looks finished.
void DrawIdleBar(HPS ps, LONG width) {
  if (MainState.LastJobComplete) {
    DrawBar(ps, Tracks.margin, width - Tracks.margin);
  } else if (Tracks.ReachedTotal != 0) {
    DrawBar(ps, Tracks.margin, BarEnd(width, Tracks.ReachedTrack, Tracks.ReachedTotal));
  }
}

LONG Percent(USHORT track, USHORT total) {
  return total == 0 ? 0 : LONG{std::min(track, total)} * 100 / total;
}

// The bar's share between jobs, as DrawIdleBar draws it.
LONG IdlePercent() {
  if (MainState.LastJobComplete) return 100;
  return Percent(Tracks.ReachedTrack, Tracks.ReachedTotal);
}

// The pane's words and the bar's share, for those who cannot see them.
void TellScreenReaders(HWND window, const std::string& spoken, LONG percent) {
  WinSetAccessibleText(window, spoken.c_str(), "Tracks", percent, 100);
}

void NoteProgress(USHORT cylinder, USHORT total) {
  if (total != 0) {
    Tracks.ReachedTotal = total;
    Tracks.ReachedTrack = static_cast<USHORT>(cylinder + 1);
  } else if (cylinder != 0) {
    // The closing report names the cylinder the job ended on (the image jobs send 0).
    Tracks.ReachedTrack = static_cast<USHORT>(cylinder + 1);
  }
}

void Paint(HWND window) {
  RECTL update{};
  const HPS ps = WinBeginPaint(window, 0, &update);
  WinFillRect(ps, &update, SYSCLR_DIALOGBACKGROUND);
  RECTL pane{};
  WinQueryWindowRect(window, &pane);
  const LONG width = pane.xRight, m = Tracks.margin;
  POINTL start{m, Tracks.baseline}, end{width - m - 1, Tracks.baseline};
  GpiMove(ps, &start);
  GpiLine(ps, &end);
  // The pane reaches the window's right edge: the text keeps the distance it has on the left.
  const RECTL textBox{m, 0, width - 7 * m / 2, pane.yTop};
  const USHORT action = Job.LastAction.load(std::memory_order_relaxed);
  char text[128];
  if (Tracks.TrackTotal != 0) {
    Tracks.TrackCurrent = std::min(Tracks.TrackCurrent, Tracks.TrackTotal);
    const LONG p = BarEnd(width, Tracks.TrackCurrent, Tracks.TrackTotal);
    if (action == ACTION_READ) {
      DrawBar(ps, m, p);
    } else {
      DrawBar(ps, p, width - m - 1);
    }
    char current[8], total[8];
    FormatCount(current, Tracks.TrackCurrent);
    FormatCount(total, Tracks.TrackTotal);
    WinLoadString(Startup.Hab, 0, STR_TRACK_OF, sizeof text, text);
    const char* inserts[] = {current, total};
    char trackText[128] = {};
    USHORT length = 0;
    DosInsMessage(inserts, 2, text, static_cast<USHORT>(std::strlen(text)), trackText,
                  sizeof trackText - 1, &length);
    trackText[std::min<USHORT>(length, sizeof trackText - 1)] = '\0';
    DrawText(ps, textBox, trackText, kRightText);
    WinLoadString(Startup.Hab, 0, static_cast<USHORT>(action + 10), sizeof text, text);
    DrawText(ps, textBox, text, kLeftText);
    TellScreenReaders(window, std::string(text) + ", " + trackText,
                      Percent(Tracks.TrackCurrent, Tracks.TrackTotal));
  } else {
    WinLoadString(Startup.Hab, 0, STR_LAST_ACTION, sizeof text, text);
    DrawText(ps, textBox, text, kLeftText);
    std::string spoken = text;
    WinLoadString(Startup.Hab, 0, action, sizeof text, text);
    DrawText(ps, textBox, text, kRightText);
    spoken += text;
    // A stopped or failed read leaves no image (None) but still shows how far it got.
    const bool bar = action != ACTION_NONE || !MainState.LastJobComplete;
    if (bar) DrawIdleBar(ps, width);
    TellScreenReaders(window, spoken, bar ? IdlePercent() : 0);
  }
  WinEndPaint(ps);
}

}  // namespace

MRESULT TracksWndProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  switch (message) {
    case WM_CREATE: {
      Tracks = TracksState{};
      POINTL layout[2] = {{2, 5}, {0, 1}};
      WinMapDlgPoints(window, layout, 2, TRUE_);
      Tracks.margin = layout[0].x;
      Tracks.baseline = layout[0].y;
      Tracks.halfHeight = layout[1].y;
      return WinDefWindowProc(window, message, mp1, mp2);
    }
    case WM_PAINT:
      Paint(window);
      return 0;
    case UM_PROGRESS:
      NoteProgress(SHORT1FROMMP(mp1), SHORT1FROMMP(mp2));
      Tracks.TrackTotal = SHORT1FROMMP(mp2);
      Tracks.TrackCurrent = static_cast<USHORT>(SHORT1FROMMP(mp1) + 1);
      WinInvalidateRect(window, nullptr, FALSE_);
      return 0;
    default:
      return WinDefWindowProc(window, message, mp1, mp2);
  }
}
