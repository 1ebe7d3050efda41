// Dialog templates: positions in dialog units, origin at the lower-left corner.
#include <array>

#include "resources/resources.h"

namespace {

// Describes the program's four dialogs and its icon as compile-time tables. Each dialog has its
// own array of controls, kDialogs ties these arrays to dialog ids, sizes and frame flags, and
// TrelvanResources joins the dialogs and the icon with the string table into one shared object. In
// a control the numbers after the text are x, y, width and height, and since y grows upwards, the
// first button of a column has the largest y.
constexpr ULONG kVisible = WS_VISIBLE;
// WS_GROUP opens a group that lasts until the next control with the flag. Radio buttons carry
// kVisible alone, so they stay in the group opened by the box before them and exclude one another;
// the order of the entries therefore matters.
constexpr ULONG kGroup = WS_VISIBLE | WS_GROUP;
constexpr ULONG kButton = WS_VISIBLE | WS_GROUP | WS_TABSTOP;
// Common to all four dialogs; title bar, system menu and the like come from the FCF flags in
// kDialogs.
constexpr ULONG kFrameStyle = WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER;

using C = ControlClass;

// STOP lies across the row of READ and WRITE: it spans x 30 to 110, while they span 10 to 66 and
// 74 to 130, all at y 4. Shown together they would overlap. The status line reaches y 93 + 8 =
// 101, just inside the dialog's height of 102.
constexpr std::array kMainControls = {
    ControlTemplate{C::GroupBox, 10, "Disk", 10, 25, 56, 44, kGroup},
    ControlTemplate{C::AutoRadioButton, 11, "~A:", 15, 51, 45, 10, kVisible},
    ControlTemplate{C::AutoRadioButton, 12, "~B:", 15, 39, 45, 10, kVisible},
    ControlTemplate{C::AutoRadioButton, 13, "~IMAGE", 15, 27, 45, 10, kVisible},
    ControlTemplate{C::GroupBox, 14, "Data", 74, 25, 56, 44, kGroup},
    ControlTemplate{C::PushButton, 15, "~READ", 10, 4, 56, 15, kButton},
    ControlTemplate{C::PushButton, 16, "~WRITE", 74, 4, 56, 15, kButton},
    ControlTemplate{C::PushButton, 17, "STOP", 30, 4, 80, 15, kButton},
    // Above the tracks: how the job goes and how it ended.
    ControlTemplate{C::Static, 26, "", 5, 93, 130, 8, kGroup | SS_TEXT | DT_LEFT},
};

// Controls with id -1 share that id, so a lookup by id cannot tell them apart; a text to be
// changed at run time needs an id of its own, as 20 has.
constexpr std::array kAboutControls = {
    ControlTemplate{C::Static, -1, "Trelvan Diskette Program", 10, 60, 200, 8,
                    kGroup | SS_TEXT | DT_CENTER},
    ControlTemplate{C::Static, -1, "Version 1.10", 10, 50, 200, 8, kGroup | SS_TEXT | DT_CENTER},
    ControlTemplate{C::Icon, -1, "#1", 15, 45, 0, 0, kVisible | SS_ICON},
    ControlTemplate{C::Static, -1, "copy and compare diskettes", 10, 35, 200, 8,
                    kGroup | SS_TEXT | DT_CENTER},
    // Which devices stand behind A: and B:; filled in at start, empty when there are none.
    ControlTemplate{C::Static, 20, "", 10, 24, 200, 8, kGroup | SS_TEXT | DT_CENTER},
    ControlTemplate{C::PushButton, 1, "OK", 80, 8, 40, 12, kButton | BS_DEFAULT},
};

// The three boxes stand 67 units apart (x 7, 74, 141), and their buttons step down by 12. The
// unnamed box without size or WS_VISIBLE is there for its WS_GROUP: it ends the Image group, so
// that OK and Cancel, which lack the flag, do not join the radio buttons.
constexpr std::array kOptionsControls = {
    ControlTemplate{C::GroupBox, 30, "Mode", 7, 30, 59, 48, kGroup},
    ControlTemplate{C::AutoRadioButton, 31, "Exact", 10, 57, 51, 10, kVisible},
    ControlTemplate{C::AutoRadioButton, 32, "Fast", 10, 45, 51, 10, kVisible},
    ControlTemplate{C::GroupBox, 35, "Verify", 74, 30, 59, 48, kGroup},
    ControlTemplate{C::AutoRadioButton, 36, "None", 77, 57, 52, 10, kVisible},
    ControlTemplate{C::AutoRadioButton, 37, "Standard", 77, 45, 52, 10, kVisible},
    ControlTemplate{C::AutoRadioButton, 38, "Extended", 77, 33, 52, 10, kVisible},
    ControlTemplate{C::GroupBox, 40, "Image", 141, 30, 59, 48, kGroup},
    ControlTemplate{C::AutoRadioButton, 41, "VMDISK", 144, 57, 51, 10, kVisible},
    ControlTemplate{C::AutoRadioButton, 42, "OS2Image", 144, 45, 51, 10, kVisible},
    ControlTemplate{C::AutoRadioButton, 43, "ImageDisk", 144, 33, 51, 10, kVisible},
    ControlTemplate{C::GroupBox, -1, "", 0, 0, 0, 0, WS_GROUP},
    ControlTemplate{C::PushButton, 1, "OK", 15, 7, 40, 13, kVisible | WS_TABSTOP | BS_DEFAULT},
    ControlTemplate{C::PushButton, 2, "Cancel", 152, 7, 40, 13, kVisible},
};

// Both list boxes and the entry field open their own group or tab stop, so the keyboard reaches
// them in the order of the entries.
constexpr std::array kFileControls = {
    ControlTemplate{C::Static, -1, "File name:", 4, 126, 58, 8, kGroup | SS_TEXT},
    ControlTemplate{C::EntryField, 111, "", 66, 126, 248, 8,
                    kVisible | WS_TABSTOP | ES_AUTOSCROLL | ES_MARGIN},
    ControlTemplate{C::Static, -1, "Directory:", 4, 110, 58, 8, kGroup | SS_TEXT},
    ControlTemplate{C::Static, 110, "", 66, 110, 248, 8, kGroup | SS_TEXT},
    ControlTemplate{C::Static, -1, "Directories", 4, 96, 64, 8, kGroup | SS_TEXT},
    ControlTemplate{C::Static, -1, "Files", 162, 96, 35, 8, kGroup | SS_TEXT},
    ControlTemplate{C::ListBox, 112, "", 8, 28, 145, 64, kVisible | WS_GROUP | WS_TABSTOP},
    ControlTemplate{C::ListBox, 113, "", 167, 28, 145, 64, kVisible | WS_GROUP | WS_TABSTOP},
    ControlTemplate{C::PushButton, 1, "OK", 32, 8, 52, 12, kButton | BS_DEFAULT},
    ControlTemplate{C::PushButton, 2, "Cancel", 134, 8, 52, 12, kButton},
    ControlTemplate{C::PushButton, 116, "~Help", 236, 8, 52, 12, kButton | BS_HELP},
};

// A control array must fit the size given here: in the file dialog the top row ends at y 126 + 8 =
// 134, below the height of 150.
constexpr std::array kDialogs = {
    DialogTemplate{DLG_MAIN, "Copy", 8, 8, 140, 102, kFrameStyle,
                   FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_ICON, kMainControls},
    DialogTemplate{DLG_ABOUT, nullptr, 40, 40, 220, 80, kFrameStyle, 0, kAboutControls},
    DialogTemplate{DLG_OPTIONS, "Options", -34, -74, 207, 84, kFrameStyle, FCF_TITLEBAR,
                   kOptionsControls},
    DialogTemplate{DLG_FILE, "", 8, 9, 320, 150, kFrameStyle, FCF_TITLEBAR | FCF_SYSMENU,
                   kFileControls},
};

// A diskette: dark shell, metal shutter with its window, the label.
constexpr std::array kIcon = {
    IconShape{IconShape::Kind::Rect, 2, 2, 28, 28, 0x24408e},
    IconShape{IconShape::Kind::Rect, 9, 2, 14, 10, 0xc9ced6},
    IconShape{IconShape::Kind::Rect, 17, 4, 4, 6, 0x24408e},
    IconShape{IconShape::Kind::Rect, 6, 16, 20, 12, 0xf4f1e8},
    IconShape{IconShape::Kind::Rect, 8, 19, 16, 2, 0xd04a3c},
    IconShape{IconShape::Kind::Rect, 8, 23, 12, 2, 0x8a8f99},
};

}  // namespace

// Defined in strings.cpp but not declared in resources.h, so a change of its signature must be
// made in both places.
std::span<const StringResource> TrelvanStrings();

const ResourceTable& TrelvanResources() {
  // Built on the first call, which the language makes safe between threads; later calls return the
  // same object.
  static const ResourceTable table{TrelvanStrings(), kDialogs, kIcon};
  return table;
}
