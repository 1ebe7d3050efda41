// The Data pane: cylinders, sectors per track and size of the medium the last job worked on.
#include <string>

#include "ui/ui.h"

namespace {

// Zero means not known, and Paint leaves that figure out.
struct DataState {
  USHORT GeoCylinders = 0, GeoSectors = 0, GeoSizeK = 0;
};
DataState Geometry;

void DrawText(HPS ps, LONG left, LONG bottom, LONG right, LONG top, const std::string& text,
              USHORT flags) {
  RECTL box{left, bottom, right, top};
  WinDrawText(ps, -1, text.c_str(), &box, 0, 0, flags);
}

std::string LoadString(USHORT id) {
  char text[128];
  WinLoadString(Startup.Hab, 0, id, sizeof text, text);
  return text;
}

void Paint(HWND window) {
  RECTL update{};
  const HPS ps = WinBeginPaint(window, 0, &update);
  WinFillRect(ps, &update, SYSCLR_DIALOGBACKGROUND);
  RECTL pane{};
  WinQueryWindowRect(window, &pane);
  const LONG L = pane.xLeft, B = pane.yBottom, R = pane.xRight, T = pane.yTop;
  const LONG D = T - B;
  // The numbers end a third of the way across and the words start there: a pane from 0 to 90
  // splits at 30.
  const LONG S = (2 * L + R) / 3;
  // Heights grow upwards from the bottom edge, so row1 is the upper cut. A pane 60 high from 0 is
  // cut at 40 and 20, giving cylinders, sectors and size a row each from the top down.
  const LONG row1 = B + (2 * D + 2) / 3, row2 = B + (D + 1) / 3;
  constexpr USHORT kNumber = DT_TEXTATTRS | DT_RIGHT | DT_TOP;
  constexpr USHORT kWord = DT_TEXTATTRS | DT_LEFT | DT_TOP;
  // What a screen reader says: the same words, in the same order.
  std::string spoken = "Data";
  // The first part follows a colon and later ones a comma; with no figures known the text stays
  // "Data".
  auto say = [&spoken](const std::string& part) {
    spoken += (spoken == "Data" ? ": " : ", ") + part;
  };
  if (Geometry.GeoCylinders) {
    DrawText(ps, L, row1, S, B + D + 1, std::to_string(Geometry.GeoCylinders), kNumber);
    DrawText(ps, S, row1, R, B + D + 1, LoadString(STR_CYLINDERS), kWord);
    say(std::to_string(Geometry.GeoCylinders) + LoadString(STR_CYLINDERS));
  }
  if (Geometry.GeoSectors) {
    DrawText(ps, L, row2, S, row1, std::to_string(Geometry.GeoSectors), kNumber);
    DrawText(ps, S, row2, R, row1, LoadString(STR_SECTORS), kWord);
    say(std::to_string(Geometry.GeoSectors) + LoadString(STR_SECTORS));
  }
  if (Geometry.GeoSizeK) {
    DrawText(ps, L, B, R, row2, std::to_string(Geometry.GeoSizeK) + " K",
             DT_TEXTATTRS | DT_CENTER | DT_TOP);
    say(std::to_string(Geometry.GeoSizeK) + " K");
  }
  WinSetAccessibleText(window, spoken.c_str(), "Data", 0, 0);
  WinEndPaint(ps);
}

}  // namespace

MRESULT DataWndProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  switch (message) {
    case WM_CREATE:
      // The figures live outside the window, so a new window has to clear what an earlier one
      // left.
      Geometry = DataState{};
      return WinDefWindowProc(window, message, mp1, mp2);
    case WM_PAINT:
      Paint(window);
      return 0;
    case UM_GEOMETRY:
      // Three figures travel in two parameters: cylinders in the low half of mp1, sectors in its
      // high half and the size in K in the low half of mp2. Drawing waits for the paint message.
      Geometry = DataState{SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), SHORT1FROMMP(mp2)};
      WinInvalidateRect(window, nullptr, FALSE_);
      return 0;
    default:
      return WinDefWindowProc(window, message, mp1, mp2);
  }
}
