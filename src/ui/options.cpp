// The three settings (mode, verify, image format), their dialog and their profile keys, and
// the saved window position.
#include <string>

#include "ui/ui.h"

namespace {

// Moves the three settings between the profile, Job.Settings and the options dialog.
// LoadSettingsFromProfile fills Job.Settings at start-up, OptionsDlgProc shows the values as
// checked buttons and stores the choice on OK, and RunOptionsDialog writes them back after the
// dialog closes. The settings are atomics, each loaded and stored on its own with relaxed order,
// so no order between them is promised. SaveWindowPosition uses the same number writer for the
// window's corner.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Within the verify and image groups the ids follow one another in the order of the stored values,
// so first id + value is the button: verify mode 2 checks 36 + 2 = 38. Renumbering a button would
// change what is saved.
enum : USHORT {
  ID_EXACT = 31,
  ID_FAST = 32,
  ID_VERIFY_NONE = 36,
  ID_VERIFY_STANDARD = 37,
  ID_VERIFY_EXTENDED = 38,
  ID_VMDISK = 41,
  ID_OS2IMAGE = 42,
};

void WriteNumber(const char* key, int value) {
  WinWriteProfileString(Startup.Hab, kAppName, key, std::to_string(value).c_str());
}

// Only mode 1 turns on the system's own write verification; every other mode turns it off.
void ApplyVerifySwitch() {
  DosSetVerify(Job.Settings.VerifyMode.load(kRelaxed) == 1 ? 1 : 0);
}

// The check index counts the group box as 0; none checked gives -1, so the value -2.
USHORT IndexOf(HWND dialog, USHORT firstButton) {
  return SHORT1FROMMP(WinSendDlgItemMsg(dialog, firstButton, BM_QUERYCHECKINDEX, 0, 0));
}

void CheckButton(HWND dialog, int id) {
  WinSendDlgItemMsg(dialog, static_cast<USHORT>(id), BM_SETCHECK, MPFROMSHORT(1), 0);
}

}  // namespace

void LoadSettingsFromProfile() {
  auto& s = Job.Settings;
  // In compare mode the profile's verify mode is neither loaded nor applied here.
  if (Startup.CompareMode == 0) {
    s.VerifyMode.store(
        static_cast<USHORT>(WinQueryProfileInt(Startup.Hab, kAppName, "VerifyMode",
                                               static_cast<SHORT>(Startup.SavedVerify))),
        kRelaxed);
    ApplyVerifySwitch();
  }
  // Anything but a saved 1 counts as fast; with no entry the default 1 gives exact.
  s.ExactMode.store(WinQueryProfileInt(Startup.Hab, kAppName, "ExactMode", 1) == 1 ? 1 : 0,
                    kRelaxed);
  // Without a saved choice, the plain sector image that other tools and emulators read.
  s.ImageMode.store(static_cast<USHORT>(WinQueryProfileInt(Startup.Hab, kAppName, "ImageMode", 1)),
                    kRelaxed);
}

MRESULT OptionsDlgProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2) {
  auto& s = Job.Settings;
  switch (message) {
    case WM_INITDLG:
      if (Startup.CompareMode == 1) {
        for (USHORT id : {ID_VERIFY_NONE, ID_VERIFY_STANDARD, ID_VERIFY_EXTENDED}) {
          WinSetWindowBits(WinWindowFromID(dialog, id), QWL_STYLE, WS_DISABLED, WS_DISABLED);
        }
      }
      WinFocusChange(HWND_DESKTOP, WinWindowFromID(dialog, DID_OK), 0);
      // Out-of-range values check no button, or one of another group, as they always have.
      CheckButton(dialog, ID_VERIFY_NONE + static_cast<SHORT>(s.VerifyMode.load(kRelaxed)));
      CheckButton(dialog, s.ExactMode.load(kRelaxed) ? ID_EXACT : ID_FAST);
      CheckButton(dialog, ID_VMDISK + static_cast<SHORT>(s.ImageMode.load(kRelaxed)));
      return WinDefDlgProc(dialog, message, mp1, mp2);
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == DID_OK) {
        // The index counts buttons from 1 and the settings count from 0: with the third button
        // checked, 3 - 1 stores mode 2.
        s.VerifyMode.store(static_cast<USHORT>(IndexOf(dialog, ID_VERIFY_NONE) - 1), kRelaxed);
        // Exact is the first button of its group, so any other index, even that of no checked
        // button, stores 0.
        s.ExactMode.store(IndexOf(dialog, ID_EXACT) == 1 ? 1 : 0, kRelaxed);
        s.ImageMode.store(static_cast<USHORT>(IndexOf(dialog, ID_VMDISK) - 1), kRelaxed);
        WinDismissDlg(dialog, 1);
        return 0;
      }
      // Job.Settings is untouched here, so the values from before the dialog stay in force.
      if (SHORT1FROMMP(mp1) == DID_CANCEL) {
        WinDismissDlg(dialog, 1);
        return 0;
      }
      return WinDefDlgProc(dialog, message, mp1, mp2);
    default:
      return WinDefDlgProc(dialog, message, mp1, mp2);
  }
}

// The dialog's result is not looked at: after Cancel the unchanged settings are simply written
// again.
void RunOptionsDialog(HWND window) {
  WinDlgBox(HWND_DESKTOP, window, OptionsDlgProc, 0, 4, nullptr);
  auto& s = Job.Settings;
  // The verify mode was not loaded from the profile in compare mode, so writing it would replace
  // the user's saved choice.
  if (Startup.CompareMode == 0) {
    WriteNumber("VerifyMode", static_cast<SHORT>(s.VerifyMode.load(kRelaxed)));
  }
  ApplyVerifySwitch();
  WinWriteProfileString(Startup.Hab, kAppName, "ExactMode", s.ExactMode.load(kRelaxed) ? "1" : "0");
  // The cast to SHORT brings back the sign: a stored 65534 is written as -2.
  WriteNumber("ImageMode", static_cast<SHORT>(s.ImageMode.load(kRelaxed)));
}

// Writes the two keys that RestorePosition reads at the next start; the size is not saved.
void SaveWindowPosition(HWND window) {
  SWP position{};
  WinQueryWindowPos(window, &position);
  WriteNumber("WindowPos.x", position.x);
  WriteNumber("WindowPos.y", position.y);
}
