// Choosing an image file: the two commands the main window runs before an image job, and the
// modal file dialog behind them. Main thread only; one dialog at a time.
//
// Use from the main window:
//   ChooseImageToRead(mainWindow, Job.Settings.ImageFileName, kImageFileNameSize);
//   if (FileDialogCancelled) return 0;   // nothing chosen: start no job
//   ... start the image job on ImageFileName ...
// Neither command opens, creates or reads the file.
#pragma once

#include <string>
#include <vector>

#include "windowing/pm.h"

// 1 when the last choice ended without a file, else 0.
extern USHORT FileDialogCancelled;

// The dialog for an image to load: only an existing file is accepted. Returns 0; the outcome
// is in FileDialogCancelled and, after a choice, in name (its full path).
USHORT ChooseImageToRead(HWND owner, char* name, USHORT size);
// The dialog for an image to save or compare: a new name is accepted wherever its folder
// already holds a file, and in any folder that may be written to. Returns 0, as ChooseImageToRead.
USHORT ChooseImageToWrite(HWND owner, char* name, USHORT size);

enum : USHORT { FILE_DIALOG_CANCELLED = 0xFF00 };

// Runs the dialog (template 116) with the searches in force. name holds the initial name and
// receives the chosen full path. Returns 0 after a choice, FILE_DIALOG_CANCELLED for Cancel,
// ERROR_BUFFER_OVERFLOW when the chosen path does not fit into size bytes (the name is left as
// it was), or another error code when the dialog could not be made.
USHORT RunFileDialog(HWND owner, char* name, USHORT size, const char* title);

// What the read dialog shows of an archive the user chooses: the names of the images inside
// when there are several (the dialog's file list then holds them, and one of them is the
// choice), else none (the archive itself is the choice). Installed by the program: the dialog
// knows no archives.
using ArchiveImageLister = std::vector<std::string> (*)(const std::string& path);
void InstallArchiveImageLister(ArchiveImageLister lister);
// The image chosen inside an archive by the last dialog; "" when the choice was a file.
const std::string& ChosenArchiveMember();

// The dialog while one runs, else NULLHANDLE (for tests).
HWND ActiveFileDialog();
// Whether the running dialog waits for an archive's listing (for tests).
bool ArchiveListingPending();
