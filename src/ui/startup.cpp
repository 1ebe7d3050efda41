// Start-up: the command line, the job record's first values, the exit list, the ticker, the
// window system and the main window; then the loop, and the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/services.h"
#include "engine/jobs/drive.h"
#include "resources/resources.h"
#include "ui/ui.h"

#ifndef TRELVAN_VERSION
#define TRELVAN_VERSION "0"
#endif

StartupSettings Startup;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

bool IsSwitch(const char* argument) {
  if (argument[0] == '-') return true;
  // POSIX paths begin with '/': only a word without a second '/' is a switch.
  return argument[0] == '/' && std::strchr(argument + 1, '/') == nullptr;
}

void TakeSwitch(const char* argument, CommandLine* line) {
  const char letter = argument[1];
  if (letter == 'M' || letter == 'm') line->CompareMode = 1;
  if (letter == 'S' || letter == 's') line->TickerEnabled = 0;
}

bool TakeDrive(const char* argument, CommandLine* line) {
  if (std::strlen(argument) != 2 || argument[1] != ':') return false;
  if (argument[0] == 'A' || argument[0] == 'a') line->StartSelection = ID_DRIVE_A;
  if (argument[0] == 'B' || argument[0] == 'b') line->StartSelection = ID_DRIVE_B;
  return true;
}

void TakeFileName(const char* argument, CommandLine* line) {
  // The name is the job's only way to the file: a cut one would name another file.
  if (std::strlen(argument) >= static_cast<size_t>(kImageFileNameSize)) {
    line->refusedNames.emplace_back(argument);
    return;
  }
  line->ImageFileName = argument;
  line->StartSelection = ID_IMAGE;
}

int TakeLongOption(int argc, char* const* argv, int index, CommandLine* line) {
  const std::string option = argv[index];
  if (option == "--help") {
    line->help = true;
    return 1;
  }
  if (option == "--version") {
    line->version = true;
    return 1;
  }
  if (option == "--demo") {
    line->demo = true;
    return 1;
  }
  const int taken = TakeDriveOption(argc, argv, index, &line->drives, &line->error);
  if (taken == 0) line->error = "unknown option " + option;
  return taken;
}

void PrintUsage() {
  std::printf(
      "Usage: trelvan [/M] [/S] [A: | B: | IMAGE-FILE] [--drive A=VALUE] [--drive B=VALUE]\n"
      "               [--demo] [--help] [--version]\n"
      "  /M or -M       compare mode: WRITE compares the image with a diskette or a file\n"
      "  /S or -S       no progress ticker\n"
      "  A: or B:       the drive checked at start\n"
      "  IMAGE-FILE     an image file, loaded at start (IMAGE)\n"
      "  --drive X=VALUE  what stands behind drive X: a virtual diskette (a path or\n"
      "                 vdisk:PATH), a real drive (dev:/dev/fd0), or none\n"
      "  --demo         the demo diskettes of scripts/demo-drives for drives not given\n");
}

// The demo diskettes prepared by scripts/demo-drives, for drives that no option names.
void AddDemoDrives(CommandLine* line) {
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    return;
  }
  const std::string folder = base + "/trelvan/demo/";
  if (!line->drives.values[0]) line->drives.values[0] = folder + "a.img";
  if (!line->drives.values[1]) line->drives.values[1] = folder + "b.img";
}

void ApplyCommandLine(const CommandLine& line) {
  Startup.CompareMode = line.CompareMode;
  Startup.StartSelection = line.StartSelection;
  Job.Settings.TickerEnabled.store(line.TickerEnabled, kRelaxed);
  std::snprintf(Job.Settings.ImageFileName, kImageFileNameSize, "%s", line.ImageFileName.c_str());
}

}  // namespace

void QueueGivenImage(HWND window, const CommandLine& line) {
  // Posted: the load starts once the window runs, as READ with IMAGE would start it.
  if (line.StartSelection == ID_IMAGE && !line.ImageFileName.empty()) {
    WinPostMsg(window, WM_COMMAND, MPFROMSHORT(CMD_LOAD_GIVEN_IMAGE), MPFROMSHORT(CMDSRC_OTHER));
  }
}

void CountInstalledDrives() {
  BYTE drives = 0;
  DosDevConfig(&drives, DEVINFO_FLOPPY, 0);
  Startup.DriveCount = drives;
  Startup.DriveMissing = 0;
  if (const DriveMap map = InstalledDrives(); map.drives[1] && !map.drives[0]) {
    Startup.DriveCount = 2;
    Startup.DriveMissing = 1;
  }
}

bool ParseCommandLine(int argc, char* const* argv, CommandLine* line) {
  bool namesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!namesOnly && std::strcmp(argument, "--") == 0) {
      namesOnly = true;
      continue;
    }
    if (!namesOnly && std::strncmp(argument, "--", 2) == 0) {
      const int taken = TakeLongOption(argc, argv, i, line);
      if (taken < 0 || !line->error.empty()) return false;
      i += taken - 1;
      continue;
    }
    if (!namesOnly && IsSwitch(argument)) {
      TakeSwitch(argument, line);
    } else if (!TakeDrive(argument, line)) {
      TakeFileName(argument, line);
    }
  }
  return true;
}

int StartProgram(int argc, char** argv, HWND* mainWindow) {
  PlatformStart();
  Startup = StartupSettings{};
  ResetJobRecord();
  DosError(0);

  CommandLine line;
  if (!ParseCommandLine(argc, argv, &line)) {
    std::fprintf(stderr, "trelvan: %s (see trelvan --help)\n", line.error.c_str());
    return 2;
  }
  if (line.help) {
    PrintUsage();
    return 0;
  }
  if (line.version) {
    std::printf("trelvan %s\n", TRELVAN_VERSION);
    return 0;
  }
  for (const std::string& name : line.refusedNames) {
    std::fprintf(stderr,
                 "trelvan: image file name of %zu characters is too long (at most %d); "
                 "not used\n",
                 name.size(), kImageFileNameSize - 1);
  }
  if (line.demo) AddDemoDrives(&line);
  // The drives come from the command line here, so they are counted after it is read.
  std::vector<std::string> problems;
  InstallDrives(BuildDriveMap(line.drives, &problems));
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "trelvan: %s\n", problem.c_str());
  }
  CountInstalledDrives();
  RegisterDriveRelease();
  PlatformSetInterruptHandler(OnEndSignal);
  DosQVerify(&Startup.SavedVerify);
  ApplyCommandLine(line);
  StartProgressTicker();

  const HAB hab = WinInitialize(0);
  Startup.Hab = hab;
  WinCreateMsgQueue(hab, 0);
  // Qt gets no user argument: a file named like one of its options must stay a file.
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  WinStartDesktop(hab, &qtArgc, qtArgv, &TrelvanResources());
  *mainWindow = CreateMainWindow(hab);
  if (!*mainWindow) {
    std::fprintf(stderr, "trelvan: the main window could not be made\n");
    return 1;
  }
  WatchDrives(*mainWindow, DefaultDetectionRoots());
  QueueGivenImage(*mainWindow, line);
  return -1;
}

void EndProgram(HWND mainWindow) {
  StopWatchingDrives();
  DosSetVerify(Startup.SavedVerify);
  WinDestroyWindow(mainWindow);
  WinDestroyMsgQueue(1);
  WinTerminate(Startup.Hab);
  // A suspended job thread is held at its gate: end without unwinding past it, after the
  // exit list has released the drive.
  DosExit(EXIT_PROCESS, 0);
}

int TrelvanMain(int argc, char** argv) {
  HWND window = NULLHANDLE;
  if (const int code = StartProgram(argc, argv, &window); code >= 0) {
    if (code != 0) DosExit(EXIT_PROCESS, static_cast<USHORT>(code));
    return code;
  }
  WinRunDesktop(Startup.Hab);
  EndProgram(window);
}
