// Starting and stopping jobs from the main window, the busy and idle layouts, and the compare
// that follows a successful write when verify is Extended.
#include <QWidget>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/jobs/jobs.h"
#include "engine/jobs/rescue.h"
#include "filedlg/filedlg.h"
#include "image/archival.h"
#include "image/imagejobs.h"
#include "ui/boxwindow.h"
#include "ui/ui.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
BYTE JobStack[1024];
// Read by the signal thread: whether a job runs, and how many ending signals came.
std::atomic<bool> jobThreadRunning{false};
std::atomic<int> endSignals{0};

// The job runs on its own thread; the window never waits for it. When no thread can be had,
// the window stays idle: nothing would ever end a busy layout.
bool StartJob(HWND window, PFNTHREAD routine, USHORT keepStop = 0) {
  PrepareJobStart();
  if (keepStop) Job.StopRequested.store(keepStop, kRelaxed);
  TID tid = 0;
  if (DosCreateThread(routine, &tid, JobStack + sizeof JobStack) != NO_ERROR) return false;
  Job.JobThreadId.store(tid, kRelaxed);
  MainState.JobRunning = true;
  jobThreadRunning.store(true);
  MainState.RunningJob = routine;
  NoteJobStart(window);
  MapJobStart(routine);
  ShowBusyLayout(window);
  return true;
}

void SetButtons(HWND window, USHORT read, USHORT write, USHORT stop) {
  if (MainState.WindowRestored) {
    WinShowWindow(WinWindowFromID(window, ID_READ), read);
    WinShowWindow(WinWindowFromID(window, ID_WRITE), write);
    WinShowWindow(WinWindowFromID(window, ID_STOP), stop);
  }
  MainState.ButtonShown[0] = read;
  MainState.ButtonShown[1] = write;
  MainState.ButtonShown[2] = stop;
}

bool ImageChecked(HWND window) {
  return WinSendDlgItemMsg(window, ID_IMAGE, BM_QUERYCHECK, 0, 0) == 1;
}

// 1 A:, 2 B:, 65535 none; the check passes when the system has that many drives.
bool SelectDrive(HWND window) {
  MainState.SelectedTarget =
      SHORT1FROMMP(WinSendDlgItemMsg(window, ID_DRIVE_A, BM_QUERYCHECKINDEX, 0, 0));
  if (Startup.DriveCount < MainState.SelectedTarget) return false;
  if (MainState.SelectedTarget == 1 && (Startup.DriveMissing & 1)) return false;
  Job.Settings.DriveName.store(MainState.SelectedTarget == 1 ? "A:" : "B:", kRelaxed);
  return true;
}

// The file dialog fills ImageFileName; false when it ended without a file.
bool ChooseImage(HWND window, bool forWriting) {
  // A zip of several images is chosen into: its images are offered in the file list.
  InstallArchiveImageLister(ImagesInArchive);
  if (forWriting) {
    ChooseImageToWrite(window, Job.Settings.ImageFileName, kImageFileNameSize);
  } else {
    ChooseImageToRead(window, Job.Settings.ImageFileName, kImageFileNameSize);
  }
  SetArchiveMember(ChosenArchiveMember());
  return FileDialogCancelled == 0;
}

// The image file the image in memory was loaded from: saving over it replaces nothing else.
std::string loadedImageFile;

bool IsLoadedImage(const std::string& path) {
  std::error_code error;
  return !loadedImageFile.empty() && std::filesystem::equivalent(path, loadedImageFile, error);
}

}  // namespace

// Any other file of that name is the user's: it is replaced only on a Yes.
bool MayReplaceFile(HWND window, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)) ||
      IsLoadedImage(path)) {
    return true;
  }
  char pattern[128], title[32];
  WinLoadString(Startup.Hab, 0, STR_REPLACE_FILE, sizeof pattern, pattern);
  WinLoadString(Startup.Hab, 0, STR_COPY, sizeof title, title);
  const char* inserts[] = {path.c_str()};
  std::string text(path.size() + sizeof pattern, '\0');
  USHORT length = 0;
  DosInsMessage(inserts, 1, pattern, static_cast<USHORT>(std::strlen(pattern)), text.data(),
                static_cast<USHORT>(text.size() - 1), &length);
  text.resize(length);
  return WinMessageBox(HWND_DESKTOP, window, text.c_str(), title, 0,
                       MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == MBID_YES;
}

MRESULT OnRead(HWND window) {
  if (ImageChecked(window)) {
    if (!ChooseImage(window, false)) return 0;
    // An image taken out of an archive leaves the archive the user's own.
    loadedImageFile = ChosenArchiveMember().empty() ? Job.Settings.ImageFileName : "";
    StartJob(window, ReadImageFileJob);
    return 0;
  }
  if (!SelectDrive(window)) return 0;
  loadedImageFile.clear();
  StartJob(window, ReadDisketteJob);
  return 0;
}

MRESULT OnWrite(HWND window) {
  const bool compare = Startup.CompareMode == 1;
  if (ImageChecked(window)) {
    if (!ChooseImage(window, true)) return 0;
    if (!compare && !MayReplaceFile(window, Job.Settings.ImageFileName)) return 0;
    MainState.SelectedTarget = 3;
    StartJob(window, compare ? CompareImageFileJob : WriteImageFileJob);
    return 0;
  }
  if (!SelectDrive(window)) return 0;
  StartJob(window, compare ? CompareDisketteJob : WriteDisketteJob);
  return 0;
}

MRESULT OnLoadGivenImage(HWND window) {
  if (MainState.JobRunning || Job.Settings.ImageFileName[0] == '\0') return 0;
  SetArchiveMember("");
  StartJob(window, ReadImageFileJob);
  return 0;
}

MRESULT OnStop(HWND) {
  Job.StopRequested.store(1, kRelaxed);
  return 0;
}

// The session ends during a job or a box: it is stopped as STOP does and the program quits once
// the job has let go of the drive. Without either, or at a second signal, the program ends at
// once.
bool OnEndSignal(int) {
  const bool job = jobThreadRunning.load();
  if (endSignals.fetch_add(1) > 0 || (!job && !BoxProcessRuns())) return false;
  const HWND main = Job.MainWindow.load(kRelaxed);
  if (!main) return false;
  if (job) Job.StopRequested.store(1, kRelaxed);
  WinPostMsg(main, UM_QUIT_AFTER_JOB, 0, 0);
  return true;
}

void NoteJobThreadEnded() {
  jobThreadRunning.store(false);
}

bool MayQuitNow(HWND window) {
  // The box's reading is a job too, though a process of its own.
  if (!MainState.JobRunning && !BoxRunning()) return true;
  // Already stopping for a quit: the end report ends the program.
  if (MainState.QuitAfterJob) return false;
  char text[128], title[32];
  WinLoadString(Startup.Hab, 0, STR_QUIT_DURING_JOB, sizeof text, text);
  WinLoadString(Startup.Hab, 0, Startup.CompareMode == 1 ? STR_COMPARE : STR_COPY, sizeof title,
                title);
  const USHORT answer = WinMessageBox(HWND_DESKTOP, window, text, title, 0,
                                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer != MBID_YES) return false;
  // The job may have ended while the question was open.
  if (!MainState.JobRunning && !BoxRunning()) return true;
  MainState.QuitAfterJob = true;
  if (BoxRunning()) StopBoxToQuit(window);
  if (MainState.JobRunning) OnStop(window);
  return false;
}

// A job keeps the drive it was started on; a choice that moved under it would only mislead.
void EnableDriveChoice(HWND window, bool enable) {
  const bool haveA = Startup.DriveCount >= 1 && !(Startup.DriveMissing & 1);
  WinEnableWindow(WinWindowFromID(window, ID_DRIVE_A), enable && haveA ? TRUE_ : FALSE_);
  WinEnableWindow(WinWindowFromID(window, ID_DRIVE_B),
                  enable && Startup.DriveCount >= 2 ? TRUE_ : FALSE_);
  WinEnableWindow(WinWindowFromID(window, ID_IMAGE), enable ? TRUE_ : FALSE_);
}

void ShowBusyLayout(HWND window) {
  SetButtons(window, 0, 0, 1);
  WinEnableWindow(WinWindowFromID(window, ID_READ), FALSE_);
  WinEnableWindow(WinWindowFromID(window, ID_WRITE), FALSE_);
  WinEnableWindow(WinWindowFromID(window, ID_STOP), TRUE_);
  EnableDriveChoice(window, false);
  // STOP is the one thing to press now: Space, Enter and keypad Enter reach it as the default
  // button, and Esc presses it too.
  const HWND stop = WinWindowFromID(window, ID_STOP);
  WinSendMsg(stop, BM_SETDEFAULT, MPFROMSHORT(1), 0);
  WinFocusChange(HWND_DESKTOP, stop, 0);
  // A focus given by the program draws no frame until a key is pressed; the user must see
  // where Space and Enter go.
  if (QWidget* frame = WinQueryWidget(window)) frame->setAttribute(Qt::WA_KeyboardFocusChange);
  WinInvalidateRect(window, nullptr, TRUE_);
}

void ShowIdleLayout(HWND window) {
  WinSendMsg(WinWindowFromID(window, ID_STOP), BM_SETDEFAULT, 0, 0);
  SetButtons(window, 1, 1, 0);
  WinEnableWindow(WinWindowFromID(window, ID_READ), TRUE_);
  WinEnableWindow(WinWindowFromID(window, ID_STOP), FALSE_);
  WinEnableWindow(WinWindowFromID(window, ID_WRITE),
                  Job.LastAction.load(kRelaxed) != ACTION_NONE ? TRUE_ : FALSE_);
  EnableDriveChoice(window, true);
  ApplyPendingDriveChanges(window);
  WinFocusChange(HWND_DESKTOP, WinWindowFromID(window, ID_READ), 0);
}

bool StartRescueJob(HWND window) {
  ResetRescue();
  Rescue.passes = 3;
  Rescue.freeToo = false;
  return StartJob(window, RescueDisketteJob);
}

bool StartAutomaticCompare(HWND window) {
  if (Startup.CompareMode != 0 || Job.Settings.VerifyMode.load(kRelaxed) != 2 ||
      Job.LastAction.load(kRelaxed) != ACTION_WRITE) {
    return false;
  }
  DosSleep(25);
  // A stop asked for during the write holds for the compare too: the flag is kept.
  return StartJob(window, MainState.SelectedTarget == 3 ? CompareImageFileJob : CompareDisketteJob,
                  Job.StopRequested.load(kRelaxed));
}
