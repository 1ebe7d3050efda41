/*
 * Composes the file dialog's error box and shows it. The error code is first classed by
 * DosErrClass; that class picks the caption and decides whether the mount point goes before the
 * system's message. Composing is separate from showing, so the texts can be had without opening a
 * box.
 */
#include "filedlg/errors.h"

#include <algorithm>
#include <array>

#include "filedlg/places.h"
#include "platform/dos.h"
#include "windowing/qt/pmwin.h"
#include "windowing/stringids.h"

namespace filedlg {
namespace {

// The 0 ends the list for IsDriveClass, so class 0 itself does not count as a drive class.
constexpr std::array<USHORT, 4> kDriveClasses = {ERRCLASS_HRDFAIL, ERRCLASS_LOCKED, ERRCLASS_MEDIA,
                                                 0};
constexpr LONG kCaptionRoom = 40;
constexpr USHORT kMessageRoom = 217;

bool IsDriveClass(USHORT errorClass) {
  for (USHORT c : kDriveClasses) {
    if (c == 0) break;
    if (c == errorClass) return true;
  }
  return false;
}

std::string LoadString(USHORT id, LONG room) {
  std::string text(static_cast<std::size_t>(room), '\0');
  LONG length = WinLoadString(0, 0, id, room, text.data());
  // Cuts the buffer to the length reported; a negative length gives an empty string.
  text.resize(static_cast<std::size_t>(std::max<LONG>(length, 0)));
  return text;
}

// A message file's text ends in CR LF and may break lines inside; the box shows one line.
std::string OneLine(std::string message) {
  // The final CR LF goes first, or the loop would turn it into a trailing blank. Inside, "a\r\nb"
  // becomes "a b", while a lone CR or LF stays.
  if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0)
    message.resize(message.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      out += ' ';
      ++i;
    } else {
      out += message[i];
    }
  }
  return out;
}

}  // namespace

FileDialogErrorTexts ComposeFileDialogError(USHORT code, const char* path) {
  USHORT errorClass = 0, action = 0, locus = 0;
  DosErrClass(code, &errorClass, &action, &locus);
  const bool driveClass = IsDriveClass(errorClass);
  FileDialogErrorTexts box;
  box.caption = LoadString(driveClass ? STR_DRIVE_CAPTION : STR_NOTE_CAPTION, kCaptionRoom);
  // Without a path the drive caption stays but no drive is named.
  if (driveClass && path && path[0]) {
    box.text = LoadString(STR_DRIVE_PREFIX, kCaptionRoom);
    box.text += MountPointOf(path);
    box.text += ":\r ";
  }
  std::array<char, kMessageRoom> message{};
  USHORT length = 0;
  // A code without a text of its own still gets the system's "no message" text, so the box
  // is never empty.
  DosGetMessage(nullptr, 0, message.data(), static_cast<USHORT>(message.size() - 1), code,
                "OSO001.MSG", &length);
  // The length is held to the buffer's size, so the string cannot read past it. OneLine sees only
  // the system's text, which leaves the line break after the drive prefix in place.
  box.text += OneLine(std::string(message.data(), std::min<std::size_t>(length, message.size())));
  return box;
}

void ShowFileDialogError(HWND dialog, USHORT code, const char* path) {
  FileDialogErrorTexts box = ComposeFileDialogError(code, path);
  WinMessageBox(HWND_DESKTOP, dialog, box.text.c_str(), box.caption.c_str(), 0,
                MB_OK | MB_ICONASTERISK);
}

}  // namespace filedlg
