// The one way the file dialog reports an error: a message box with the system's text for the
// error, preceded by the drive for errors of the drive classes.
#pragma once

#include <string>

#include "windowing/pm.h"

namespace filedlg {

struct FileDialogErrorTexts {
  std::string caption;
  std::string text;
};

// path: the path the error concerns, or nullptr where none does. A drive here is the mount
// point that holds the path.
FileDialogErrorTexts ComposeFileDialogError(USHORT code, const char* path);

// Shows the box owned by the dialog and returns once the user has closed it.
void ShowFileDialogError(HWND dialog, USHORT code, const char* path);

}  // namespace filedlg
