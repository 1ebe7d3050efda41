// trelvan-cli: the engine from the command line, for scripts and batch work.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/standardimage.h"
#include "cli/streams.h"
#include "cli/terminal.h"
#include "cli/vdisk.h"
#include "disk/deviceproblems.h"
#include "disk/services.h"
#include "engine/jobrecord.h"
#include "engine/jobs/drive.h"
#include "platform/codepage.h"
#include "platform/dos.h"
#include "windowing/pm.h"

#ifndef TRELVAN_VERSION
// Used only when the build has not already defined a version, so --version has something to print
// either way.
#define TRELVAN_VERSION "0"
#endif

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Turns the parsed options into job settings. Options left unset fall back to their defaults here:
// exact mode 1, verify 0, image format 1. Since the fields are optionals, an explicit --format
// vmdisk (0) is kept and not mistaken for unset.
void ApplySettings(const Options& o) {
  auto& s = Job.Settings;
  s.ExactMode.store(o.exact.value_or(true) ? 1 : 0, kRelaxed);
  s.VerifyMode.store(static_cast<USHORT>(o.verify.value_or(0)), kRelaxed);
  // Saved files are raw sector images unless asked otherwise: what emulators and mtools take.
  s.ImageMode.store(static_cast<USHORT>(o.format.value_or(1)), kRelaxed);
  s.TickerEnabled.store(1, kRelaxed);
  // The drives read back every write exactly when verify is Standard, as in the desktop.
  DosSetVerify(s.VerifyMode.load(kRelaxed) == 1 ? 1 : 0);
}

// --drive choices first, then the environment and the configuration file.
void InstallDriveMap(const Options& o) {
  // Problems found while building the map are printed as warnings and do not stop the run; the
  // resulting map is installed regardless.
  std::vector<std::string> problems;
  const DriveMap map = BuildDriveMap(o.drives, &problems);
  for (const auto& p : problems) std::fprintf(stderr, "trelvan-cli: %s\n", TerminalText(p).c_str());
  InstallDrives(map);
}

// Write and copy share one routine. Vdisk never gets here because Run handles it earlier, so the
// default branch only covers commands without a job.
int Dispatch(Session& session) {
  switch (session.options().command) {
    case Command::Read:
      return RunRead(session);
    case Command::Write:
    case Command::Copy:
      return RunWrite(session);
    case Command::Compare:
      return RunCompare(session);
    case Command::Info:
      return RunInfo(session);
    case Command::Convert:
      return RunConvert(session);
    case Command::Rescue:
      return RunRescue(session);
    case Command::Archive:
      return RunArchive(session);
    default:
      return kExitUsage;
  }
}

// An image is no text for a terminal; refused before anything is read.
bool ImageToTerminal(const Options& o) {
  // For read and convert, operand 1 is the output. The size check is needed because read may have
  // one operand, and because --help lets ParseArguments succeed before operands are counted.
  if (!isatty(STDOUT_FILENO) || o.operands.size() < 2 || o.operands[1] != kStandardStream)
    return false;
  return o.command == Command::Read || o.command == Command::Convert;
}

int Run(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, &options, &error)) {
    std::fprintf(stderr, "trelvan-cli: %s\nTry 'trelvan-cli --help'.\n",
                 TerminalText(error).c_str());
    return kExitUsage;
  }
  if (ImageToTerminal(options)) {
    std::fprintf(stderr,
                 "trelvan-cli: standard output is a terminal; send the image to a file "
                 "or a pipe (> FILE, | xz ...)\n");
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return kExitDone;
  }
  if (options.version) {
    std::printf("trelvan-cli %s\n", TRELVAN_VERSION);
    return kExitDone;
  }

  // Without --codepage the page in force is left alone. ParseArguments limits the number to 1 to
  // 65535, so the cast to USHORT loses nothing.
  if (options.codePage && DosSetCodePage(static_cast<USHORT>(*options.codePage)) != NO_ERROR) {
    std::fprintf(stderr, "trelvan-cli: code page %d cannot be decoded on this system\n",
                 *options.codePage);
    return kExitUsage;
  }

  if (options.command == Command::Vdisk) {
    std::vector<std::string> args = {"trelvan-cli vdisk"};
    args.insert(args.end(), options.vdiskArguments.begin(), options.vdiskArguments.end());
    // These pointers refer to the strings inside args, so args must not grow or change once they
    // are taken. The closing nullptr follows argv convention and is left out of the count passed
    // on.
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    // The vdisk command fails with 1; here every failure is 3.
    const int vdisk = VdiskMain(static_cast<int>(args.size()), argp.data());
    // Status 1 has to be remapped because this program's usage text reserves it for images that
    // differ.
    return vdisk == 1 ? kExitFailed : vdisk;
  }

  ResetJobRecord();
  InstallDriveMap(options);
  DosError(0);
  RegisterDriveRelease();
  // Read before ApplySettings changes the verify state, so that the value found at the start can
  // be put back after the job.
  USHORT verifyAtStart = 0;
  DosQVerify(&verifyAtStart);
  ApplySettings(options);  // the ticker starts with the first diskette job (console.cpp)

  const HAB hab = WinInitialize(0);
  const HMQ queue = WinCreateMsgQueue(hab, 0);
  AnswerPolicy policy;
  policy.onError = options.onError;
  policy.retries = options.retries;
  policy.yes = options.yes;
  policy.interactive = isatty(STDIN_FILENO) != 0;
  // The inner block makes Session, then Console, go out of scope before the message queue and the
  // anchor block are torn down.
  int status = kExitFailed;
  {
    Console console(policy, options.quiet, isatty(STDERR_FILENO) != 0, stdin);
    InstallInterruptHandler();
    Session session(options, console);
    status = Dispatch(session);
  }
  WinDestroyMsgQueue(queue);
  WinTerminate(hab);
  DosSetVerify(verifyAtStart);
  return status;
}

}  // namespace

// Output is flushed after the command has finished, and a failed flush replaces whatever status
// Run gave. A read piped to a full disk therefore ends as a failure even if the job itself
// returned 0.
int main(int argc, char** argv) {
  SetUpStandardStreams();
  PlatformStart();
  SetProblemTeller("trelvan-cli");
  int status = Run(argc, argv);
  std::string why;
  if (!FlushStandardOutput(&why)) {
    std::fprintf(stderr, "trelvan-cli: standard output: %s\n", why.c_str());
    status = kExitFailed;
  }
  return EndOfProgram(status);
}
