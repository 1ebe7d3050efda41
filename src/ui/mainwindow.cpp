// The main window: a dialog from template 1 driven by DIALOGWNDPROC. It sets itself up from the
// profile and the start-up values, hides its controls while minimised, saves its position on
// request and ends the program when it is closed.
#include <string>

#include "ui/boxwindow.h"
#include "ui/ui.h"

// Builds the main dialog and routes its messages. CreateMainWindow registers the pane classes and
// loads the template, whose WM_INITDLG makes OnInitDialog fill MainState, restore the position and
// create the panes. From then on DIALOGWNDPROC hands commands to OnCommand and passes progress and
// geometry on to the status line, the disk map and the panes. MainState carries what the handlers
// share: whether a job runs, which buttons are shown and whether to quit after the job.
MainWindowState MainState;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Tracks pane's corner and size, the Data pane's offset and shrink, in dialog units.
POINTL MainLayoutPoints[4] = {{5, 72}, {135, 20}, {3, 3}, {6, 6}};

// The new items belong in the pull-down, not in the system menu's bar. The bar's first item is
// therefore looked up by position and queried for its submenu handle, which takes the insertions.
void ExtendSystemMenu(HWND window) {
  const HWND systemMenu = WinWindowFromID(window, FID_SYSMENU);
  const USHORT first =
      SHORT1FROMMP(WinSendMsg(systemMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(0), 0));
  MENUITEM item{};
  WinSendMsg(systemMenu, MM_QUERYITEM, MPFROM2SHORT(first, FALSE_), MPFROMP(&item));
  const HWND pullDown = item.hwndSubMenu;
  char savePosition[20], options[20];
  WinLoadString(Startup.Hab, 0, STR_SAVE_POSITION, sizeof savePosition, savePosition);
  WinLoadString(Startup.Hab, 0, STR_OPTIONS, sizeof options, options);
  struct Entry {
    USHORT style, id;
    const char* text;
  };
  // The box goes ahead of the program's own items, which keep their places from the end; its
  // letter is not the b of About.
  const Entry entries[] = {{MIS_SEPARATOR, 0, nullptr},
                           {MIS_TEXT, CMD_BOX, "~Archive a box..."},
                           {MIS_TEXT, CMD_RESULTS, "~Results..."},
                           {MIS_TEXT, CMD_MAP, "Disk ~map"},
                           {MIS_SEPARATOR, 0, nullptr},
                           {MIS_TEXT, CMD_ABOUT, "A~bout..."},
                           {MIS_TEXT, CMD_SAVE_POSITION, savePosition},
                           {MIS_TEXT, CMD_OPTIONS, options}};
  for (const Entry& entry : entries) {
    // MIT_END appends each item, so the order of the table is the order in the menu.
    MENUITEM added{MIT_END, entry.style, 0, entry.id, NULLHANDLE, 0};
    WinSendMsg(pullDown, MM_INSERTITEM, MPFROMP(&added), MPFROMP(entry.text));
  }
}

void DisableMissingDrives(HWND window) {
  // Bit 0 of DriveMissing rules out the first drive even when the count includes it. The second
  // drive is judged by the count alone.
  if (Startup.DriveCount < 1 || (Startup.DriveMissing & 1)) {
    // WS_DISABLED is both the value and the mask, so the button's other style bits stay as they
    // are.
    WinSetWindowBits(WinWindowFromID(window, ID_DRIVE_A), QWL_STYLE, WS_DISABLED, WS_DISABLED);
  }
  if (Startup.DriveCount < 2) {
    WinSetWindowBits(WinWindowFromID(window, ID_DRIVE_B), QWL_STYLE, WS_DISABLED, WS_DISABLED);
  }
}

void RestorePosition(HWND window) {
  const SHORT x = WinQueryProfileInt(Startup.Hab, kAppName, "WindowPos.x", 8);
  const SHORT y = WinQueryProfileInt(Startup.Hab, kAppName, "WindowPos.y", 8);
  // With SWP_MOVE alone the two zeros for the size are ignored and the dialog keeps its size.
  WinSetWindowPos(window, NULLHANDLE, x, y, 0, 0, SWP_MOVE);
  // A position saved on a screen that is gone would leave the window where nobody sees it.
  WinBringOntoScreen(window);
}

// Needs MainLayoutPoints already mapped to pixels, so OnInitDialog maps them first. Both panes are
// children of the dialog and owned by it.
void CreatePanes(HWND window) {
  const POINTL* p = MainLayoutPoints;
  MainState.TracksPane = WinCreateChildWindow(window, "Tracks", "", WS_VISIBLE, p[0].x, p[0].y,
                                              p[1].x, p[1].y, window, ID_TRACKS_PANE);
  SWP group{};
  WinQueryWindowPos(WinWindowFromID(window, ID_DATA_GROUP), &group);
  // The Data pane lies inside its group box and takes three quarters of the shrunken height: a
  // group 126 pixels high with a mapped shrink of 6 gives (126 - 6) * 3 / 4 = 90.
  MainState.DataPane =
      WinCreateChildWindow(window, "Data", "", WS_VISIBLE, group.x + p[2].x, group.y + p[2].y,
                           group.cx - p[3].x, (group.cy - p[3].y) * 3 / 4, window, ID_DATA_PANE);
}

MRESULT OnInitDialog(HWND window) {
  // WinMapDlgPoints overwrites the table with pixels. Setting the dialog units again first keeps
  // another initialisation from mapping pixels a second time.
  MainLayoutPoints[0] = {5, 72};
  MainLayoutPoints[1] = {135, 20};
  MainLayoutPoints[2] = {3, 3};
  MainLayoutPoints[3] = {6, 6};
  WinMapDlgPoints(window, MainLayoutPoints, 4, TRUE_);
  Job.DriveState.store(0, kRelaxed);
  ExtendSystemMenu(window);
  // In compare mode the same dialog serves with another title and another caption on the ID_WRITE
  // button; the button's id stays the same.
  if (Startup.CompareMode == 1) {
    char text[32];
    WinLoadString(Startup.Hab, 0, STR_COMPARE, sizeof text, text);
    WinSetWindowText(WinWindowFromID(window, FID_TITLEBAR), text);
    WinLoadString(Startup.Hab, 0, STR_COMPARE_BUTTON, sizeof text, text);
    WinSetWindowText(WinWindowFromID(window, ID_WRITE), text);
  }
  LoadSettingsFromProfile();
  WinEnableWindow(WinWindowFromID(window, ID_WRITE), FALSE_);
  WinEnableWindow(WinWindowFromID(window, ID_STOP), FALSE_);
  MainState.WindowRestored = 1;
  // The entries stand for the READ, WRITE and STOP buttons in this order. OnMinMax reads them to
  // bring back the right ones after a restore.
  MainState.ButtonShown[0] = 1;
  MainState.ButtonShown[1] = 1;
  MainState.ButtonShown[2] = 0;
  MainState.JobRunning = false;
  MainState.LastJobComplete = true;
  WinShowWindow(WinWindowFromID(window, ID_STOP), FALSE_);
  WinFocusChange(HWND_DESKTOP, WinWindowFromID(window, ID_READ), 0);
  WinSendDlgItemMsg(window, Startup.StartSelection, BM_SETCHECK, MPFROMSHORT(1), 0);
  DisableMissingDrives(window);
  // Collects the handles of the controls with ids 10 to 24. An id without a control leaves a null
  // handle, which OnMinMax skips.
  WinMultWindowFromIDs(window, MainState.ControlTable, 10, 24);
  RestorePosition(window);
  CreatePanes(window);
  return 0;
}

MRESULT OnMinMax(HWND window, const SWP* position) {
  MainState.WindowRestored = (position->fs & SWP_MINIMIZE) ? 0 : 1;
  // Hides the window while its controls change; WM_WINDOWPOSCHANGED shows it again once the
  // minimise or restore is done.
  WinShowWindow(window, FALSE_);
  for (HWND control : MainState.ControlTable) {
    if (control) WinShowWindow(control, MainState.WindowRestored);
  }
  if (MainState.WindowRestored) {
    // Has to follow the loop, which shows every control in the table: the remembered state of
    // these three buttons must have the last word.
    WinShowWindow(WinWindowFromID(window, ID_READ), MainState.ButtonShown[0]);
    WinShowWindow(WinWindowFromID(window, ID_WRITE), MainState.ButtonShown[1]);
    WinShowWindow(WinWindowFromID(window, ID_STOP), MainState.ButtonShown[2]);
  }
  return 0;
}

MRESULT OnClose(HWND window) {
  // A refusal leaves the window open and the job untouched.
  if (!MayQuitNow(window)) return 0;
  // Never between a drive operation and its record: the exit list must know what is held.
  DosSemWait(&Job.DriveSemaphore, SEM_INDEFINITE_WAIT);
  // The job thread is suspended, not ended, and only after the wait above; the quit message
  // follows.
  if (MainState.JobRunning) DosSuspendThread(Job.JobThreadId.load(kRelaxed));
  WinPostMsg(window, WM_QUIT, 0, 0);
  return 0;
}

MRESULT OnCommand(HWND window, USHORT id, USHORT source) {
  // Esc comes as DID_CANCEL, the number of "Save position": only the menu item saves, and Esc
  // presses STOP while a job runs.
  if (id == DID_CANCEL && source != CMDSRC_MENU) {
    return MainState.JobRunning ? OnStop(window) : 0;
  }
  switch (id) {
    case CMD_ABOUT:
      // The null creation data and the module 0 mean that the template, number 2, comes from the
      // program's own resources.
      WinDlgBox(HWND_DESKTOP, window, AboutDlgProc, 0, 2, nullptr);
      return 0;
    case CMD_SAVE_POSITION:
      SaveWindowPosition(window);
      return 0;
    case CMD_OPTIONS:
      RunOptionsDialog(window);
      return 0;
    case CMD_LOAD_GIVEN_IMAGE:
      return OnLoadGivenImage(window);
    case CMD_BOX:
      OpenBoxWindow(window);
      return 0;
    case CMD_RESULTS:
      ShowResults(window);
      return 0;
    case CMD_MAP:
      ToggleDiskMap(window);
      return 0;
    case ID_READ:
      return OnRead(window);
    case ID_WRITE:
      return OnWrite(window);
    case ID_STOP:
      return OnStop(window);
    default:
      return 0;
  }
}

}  // namespace

MRESULT DIALOGWNDPROC(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  switch (message) {
    case WM_COMMAND:
      // The low half of mp2 tells whether a menu, a button or a key sent the command. OnCommand
      // needs it to tell Esc from the menu item with the same number.
      return OnCommand(window, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2));
    case WM_CLOSE:
      return OnClose(window);
    case WM_INITDLG:
      return OnInitDialog(window);
    case WM_SAVEAPPLICATION:
      SaveWindowPosition(window);
      return WinDefDlgProc(window, message, mp1, mp2);
    case WM_MINMAXFRAME:
      return OnMinMax(window, PVOIDFROMMP<const SWP>(mp1));
    case WM_WINDOWPOSCHANGED:
      // Counterpart of the hiding in OnMinMax: without it the window would stay invisible after
      // being minimised or restored. Other moves and size changes go straight to the default
      // handling.
      if (PVOIDFROMMP<const SWP>(mp1)->fs & (SWP_MINIMIZE | SWP_RESTORE)) {
        WinShowWindow(window, TRUE_);
      }
      return WinDefDlgProc(window, message, mp1, mp2);
    case UM_STATUS:
      return OnStatus(window, mp1, mp2);
    case UM_QUIT_AFTER_JOB:
      // Sent by the end of either job: the program quits once neither runs.
      StopBoxToQuit(window);
      // While either job still runs, only the wish to quit is noted in QuitAfterJob, and the
      // message loop goes on.
      if (!MainState.JobRunning && !BoxRunning()) {
        WinPostMsg(window, WM_QUIT, 0, 0);
      } else {
        MainState.QuitAfterJob = true;
      }
      return 0;
    case UM_PROGRESS:
      // Here the cylinder comes in mp1 and the total in mp2, whereas UM_GEOMETRY packs both of its
      // map values into mp1. The status line drops progress while no job runs; the map and the
      // Tracks pane are told regardless.
      NoteJobProgress(window, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2));
      MapProgress(SHORT1FROMMP(mp1), SHORT1FROMMP(mp2));
      WinSendMsg(MainState.TracksPane, UM_PROGRESS, mp1, mp2);
      return 0;
    case UM_GEOMETRY:
      MapGeometry(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
      WinSendMsg(MainState.DataPane, UM_GEOMETRY, mp1, mp2);
      return 0;
    default:
      return WinDefDlgProc(window, message, mp1, mp2);
  }
}

HWND CreateMainWindow(HAB hab) {
  // Both classes must exist before WinLoadDlg, because the panes are created while the dialog
  // handles WM_INITDLG, before that call returns.
  WinRegisterClass(hab, "Tracks", TracksWndProc, 0, 0);
  WinRegisterClass(hab, "Data", DataWndProc, 0, 0);
  const HWND window = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, DIALOGWNDPROC, 0, 1, nullptr);
  if (!window) return NULLHANDLE;
  // Stored only once the dialog is fully set up; the code run by WM_INITDLG has to use the handle
  // it is given.
  Job.MainWindow.store(window, kRelaxed);
  SWCNTRL entry{};
  entry.hwnd = window;
  entry.uchVisibility = SWL_VISIBLE;
  entry.fbJump = SWL_JUMPABLE;
  // The title field holds MAXNAMEL characters and the closing zero, hence the + 1.
  WinLoadString(hab, 0, Startup.CompareMode == 1 ? STR_TITLE_COMPARE : STR_TITLE_COPY, MAXNAMEL + 1,
                entry.szSwtitle);
  WinAddSwitchEntry(&entry);
  WinSendMsg(window, WM_SETICON, WinLoadPointer(HWND_DESKTOP, 0, 1), 0);
  return window;
}
