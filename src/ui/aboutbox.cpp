// The About box, with a line that tells which devices stand behind A: and B:.
#include "disk/services.h"
#include "ui/ui.h"

namespace {
constexpr USHORT ID_DEVICES = 20;

// A virtual drive shows only the file name of its image, so "/home/boxes/a.img" behind A reads "A:
// a.img"; a real device keeps its full path, as in "A: /dev/fd0". A path without a slash is taken
// whole.
std::string Describe(const DriveDescription& drive) {
  const auto slash = drive.path.find_last_of('/');
  const std::string name = slash == std::string::npos ? drive.path : drive.path.substr(slash + 1);
  return std::string(1, drive.letter) + ": " +
         (drive.kind == DeviceKind::kVirtual ? name : drive.path);
}
}  // namespace

std::string DeviceSummary(const DriveMap& map) {
  std::string line;
  for (const auto& drive : map.drives) {
    // A letter with nothing behind it is skipped before the separator is chosen, so B alone gives
    // no leading comma and an empty map gives an empty line.
    if (!drive) continue;
    if (!line.empty()) line += ",  ";
    line += Describe(*drive);
  }
  return line;
}

MRESULT AboutDlgProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2) {
  switch (message) {
    case WM_INITDLG:
      WinSetDlgItemText(dialog, ID_DEVICES, DeviceSummary(InstalledDrives()).c_str());
      return WinDefDlgProc(dialog, message, mp1, mp2);
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == DID_OK || SHORT1FROMMP(mp1) == DID_CANCEL) {
        WinDismissDlg(dialog, 0);
        return 0;
      }
      return WinDefDlgProc(dialog, message, mp1, mp2);
    default:
      return WinDefDlgProc(dialog, message, mp1, mp2);
  }
}
