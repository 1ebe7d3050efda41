// The desktop program's user interface: start-up values, the main window and its parts.
// Everything here runs on the main thread.
#pragma once

#include <string>

#include "disk/drivemap.h"
#include "disk/drivemonitor.h"
#include "engine/jobrecord.h"
#include "windowing/qt/pmwin.h"
#include "windowing/stringids.h"

// Control ids of the main window (template 1).
enum : USHORT {
  ID_DISK_GROUP = 10,
  ID_DRIVE_A = 11,
  ID_DRIVE_B = 12,
  ID_IMAGE = 13,
  ID_DATA_GROUP = 14,
  ID_READ = 15,
  ID_WRITE = 16,
  ID_STOP = 17,
  ID_TRACKS_PANE = 21,
  ID_DATA_PANE = 14,
  ID_JOB_LINE = 26,
};
// Menu commands of the main window.
enum : USHORT {
  CMD_ABOUT = 1,
  CMD_SAVE_POSITION = 2,
  CMD_OPTIONS = 3,
  CMD_LOAD_GIVEN_IMAGE = 4,
  CMD_BOX = 5,
  CMD_RESULTS = 6,
  CMD_MAP = 7
};

inline constexpr const char* kAppName = "TRELVAN";

// Start-up values (the command line and the system), read by the main window.
struct StartupSettings {
  USHORT CompareMode = 0;
  USHORT StartSelection = ID_DRIVE_A;
  BYTE DriveCount = 0;
  // Drives are configured one by one here: B: may be there without A:. Bit 0 set: no A:
  // although DriveCount counts up to B:.
  BYTE DriveMissing = 0;
  USHORT SavedVerify = 0;
  HAB Hab = 0;
};
extern StartupSettings Startup;

// What the command line asked for, besides the values of Startup and the job record.
struct CommandLine {
  USHORT CompareMode = 0;
  USHORT TickerEnabled = 1;
  USHORT StartSelection = ID_DRIVE_A;
  std::string ImageFileName;              // the last file name that fitted
  std::vector<std::string> refusedNames;  // names too long for ImageFileName, never cut
  DriveChoices drives;
  bool demo = false, help = false, version = false;
  std::string error;  // a malformed long option
};
// Reads argv[1..argc-1]. False only for a malformed long option (error says which).
bool ParseCommandLine(int argc, char* const* argv, CommandLine* line);

// The whole program: start-up, the loop, the end. Returns the exit code (it does not return
// after a normal end: the process ends through the exit list).
int TrelvanMain(int argc, char** argv);
// Its two halves: everything up to the main window (-1 when the loop is to run, else the exit
// code), and the end after the loop, which does not return.
int StartProgram(int argc, char** argv, HWND* mainWindow);
[[noreturn]] void EndProgram(HWND mainWindow);
// When the command line named an image file last (IMAGE checked), the window loads it as soon
// as it runs (the name is in the job record already).
void QueueGivenImage(HWND window, const CommandLine& line);
// Startup.DriveCount and DriveMissing from the drives installed now.
void CountInstalledDrives();

// Drives plugged in and pulled out (hotplug.cpp). WatchDrives follows udev's events for the
// machine's drives (none under other roots, or with detection off); OnDriveEvent is where each
// event comes in. A change during a job waits for ApplyPendingDriveChanges, when idle again.
void WatchDrives(HWND window, const DetectionRoots& roots);
void StopWatchingDrives();
void OnDriveEvent(HWND window, const HotplugEvent& event);
void ApplyPendingDriveChanges(HWND window);

// ---- Main window ---------------------------------------------------------------------------
struct MainWindowState {
  HWND TracksPane = NULLHANDLE;
  HWND DataPane = NULLHANDLE;
  HWND ControlTable[15] = {};  // ids 10 to 24
  USHORT WindowRestored = 1;
  USHORT ButtonShown[3] = {1, 1, 0};  // READ, WRITE, STOP
  USHORT SelectedTarget = 0;
  bool JobRunning = false;         // from a start until its end report is handled
  bool LastJobComplete = true;     // the last end report was a success
  PFNTHREAD RunningJob = nullptr;  // the job started last
  bool QuitAfterJob = false;       // the user chose to stop the job and quit
};
extern MainWindowState MainState;

MRESULT DIALOGWNDPROC(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);
// Registers the two pane classes and loads template 1 with DIALOGWNDPROC; adds the task-list
// entry and the icon. Returns the main window.
HWND CreateMainWindow(HAB hab);

// Job control.
MRESULT OnRead(HWND window);
MRESULT OnWrite(HWND window);
MRESULT OnStop(HWND window);
// The image file named on the command line, loaded as READ with IMAGE would load a chosen one.
MRESULT OnLoadGivenImage(HWND window);
// The drive and IMAGE choices, enabled for the drives there are (and never during a job).
void EnableDriveChoice(HWND window, bool enable);
void ShowBusyLayout(HWND window);
void ShowIdleLayout(HWND window);
// The automatic compare after a successful write with Extended verify; true when it started.
bool StartAutomaticCompare(HWND window);
// After a diskette read that met sectors it could not read, offers to rescue the diskette and
// starts the rescue job on a Yes (true: a job runs again); after a rescue, tells its outcome.
bool AfterDisketteJob(HWND window, MPARAM endReference);
// Notes the answer to a sector question of the running job.
void NoteSectorAnswer(MPARAM reference, USHORT answer);
// Sent by the signal thread when the session ends (SIGTERM, SIGHUP, SIGINT) during a job: the
// job has been told to stop; the program quits when its end report comes.
inline constexpr ULONG UM_QUIT_AFTER_JOB = WM_USER + 20;
// The interrupt handler of the desktop program (PlatformSetInterruptHandler).
bool OnEndSignal(int signalNumber);
// The end report of the job thread was handled: the signal thread may end the program at once.
void NoteJobThreadEnded();
// Asks before a running job is given up for a quit; on Yes the job is stopped as STOP does and
// the program quits when its end report comes. True when the window may go at once.
bool MayQuitNow(HWND window);
bool StartRescueJob(HWND window);

// The label beside the menu button; the line above the tracks: the job's progress and time in
// words, its outcome.
void NoteJobStart(HWND window);
void NoteJobProgress(HWND window, USHORT cylinder, USHORT total);
void NoteJobEnd(HWND window, MPARAM endReference);
std::string JobOutcomeLine(MPARAM endReference);
void ShowLabelLine(HWND window, const std::string& label);
// Where a sector lies, as cylinder, head and sector of the layout.
std::string SectorPlace(ULONG sector, const BIOSPARAMETERBLOCK& layout);
// Where the last compare found its first difference; "" when it cannot tell.
std::string DifferencePlace();

// The results of the last job: its outcome and the sectors that failed or differ, with their
// place and owner.
void ResetResults();
// The files and areas of the last rescue that still miss sectors that matter, each once.
std::vector<std::string> RescueDamage();
void NoteQuestionForResults(MPARAM reference, USHORT answer);
void NoteResultsAtEnd(MPARAM endReference);
std::string ResultsText();
void ShowResults(HWND window);

// The live map of the diskette's sectors (a window the menu shows and hides).
void MapJobStart(PFNTHREAD routine);
void MapGeometry(USHORT cylinders, USHORT perTrack);
void MapProgress(USHORT cylinder, USHORT total);
void MapSector(USHORT cylinder, USHORT sectorIndex, bool retried);
void MapLogicalSector(ULONG sector);
void MapJobEnd(MPARAM endReference);
// The fill of a logical sector (nullptr beyond the medium), the picture as SVG, the window.
const char* MapFillOf(ULONG sector);
std::string DiskMapSvg();
// What the map shows, in words ("read: 1548, not yet: 1332 of 2880 sectors").
std::string DiskMapSummary();
bool DiskMapShown();
void ToggleDiskMap(HWND window);
void SaveAsSvg(HWND window);
// Asks before a file that is not the image just loaded is replaced; true to go on.
bool MayReplaceFile(HWND window, const std::string& path);

// Status messages and questions.
MRESULT OnStatus(HWND window, MPARAM mp1, MPARAM mp2);
// The text of a message reference, as ShowMessage puts it in its box.
std::string MessageText(ULONG reference);
USHORT ShowMessage(HWND owner, ULONG reference, ULONG style);
// The overwrite question for a target's volume record (label at 5, id at 0).
std::string ComposeOverwriteText(const BYTE* volumeInfo);

// Options and the profile.
void LoadSettingsFromProfile();
void RunOptionsDialog(HWND window);
MRESULT OptionsDlgProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);
void SaveWindowPosition(HWND window);

// Panes and About box.
MRESULT TracksWndProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);
MRESULT DataWndProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);
MRESULT AboutDlgProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);
// The line of the About box that names the devices behind A: and B: (empty without drives).
std::string DeviceSummary(const DriveMap& map);
