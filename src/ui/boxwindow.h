// The box window: an unattended archive of a box of diskettes into a folder, from the desktop.
// The reading is the command line's `archive` in a process of its own (the engine keeps one
// job a process, and the main window's drive jobs stay free): it watches the drives, reads
// each new diskette and keeps the folder's catalogs; the window shows its progress and the
// catalog as it grows.
#pragma once

#include "windowing/qt/pmwin.h"

// Shows the box window (made on first use) beside the main window.
void OpenBoxWindow(HWND mainWindow);
// Whether a box is being archived (its process runs).
bool BoxRunning();
// The same, safe to ask from any thread.
bool BoxProcessRuns();
// Ends the box as Stop does; once its process has ended, UM_QUIT_AFTER_JOB goes to the window.
void StopBoxToQuit(HWND mainWindow);
