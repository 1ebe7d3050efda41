// The console main window: an object window on the queue core that takes the messages every
// job posts (end report, questions, label, progress, geometry), as the desktop's main window
// does, and answers the questions on the terminal or by the policy of the command line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "platform/dos.h"
#include "windowing/pm.h"

// How questions are answered.
struct AnswerPolicy {
  ErrorPolicy onError = ErrorPolicy::Ask;
  int retries = 0;
  bool yes = false;          // overwrite a target that holds data
  bool interactive = false;  // standard input is a terminal and the policy is ask
};

// A question about one sector, and the answer it got.
struct SectorQuestion {
  USHORT action = 0;  // LastAction when asked: 42 read, 43 write, 44 compare
  USHORT stringId = 0;
  USHORT cylinder = 0;
  USHORT sectorIndex = 0;  // within the cylinder, head by head
  USHORT answer = 0;
  // The sector lies on the diskette of a write or compare (its own layout), not on the source
  // of a read. LastAction cannot tell: the write job reads its target before it sets 43.
  bool onTarget = false;
};

struct ConsoleState {
  // The end report of the last job.
  bool ended = false;
  USHORT endKind = 0, endCode = 0;
  bool hasLabel = false;  // the job posted a label (the medium has a file system)
  USHORT cylinders = 0, sectorsPerTrack = 0;
  ULONG sizeKb = 0;
  std::vector<SectorQuestion> questions;
  bool declined = false;  // an overwrite or Yes/No question answered No
  std::string declinedWhy;
  bool aborted = false;  // a sector question answered Abort
  // The device problems the jobs of the command met, for --json.
  std::vector<std::string> problems;
};

// True while the console waits for a line on standard input (Ctrl-C then ends at once).
bool ConsoleIsReading();

// Answers the program computes without asking (the policy), or 0 when it must ask the user.
USHORT PolicyAnswer(const AnswerPolicy& policy, USHORT statusCode, MPARAM reference,
                    int retriesSoFar);
// The text of the overwrite question from the target's volume record.
std::string OverwriteQuestion(const BYTE* volumeInfo);

class Console {
 public:
  Console(const AnswerPolicy& policy, bool quiet, bool errorIsTerminal, std::FILE* in);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  HWND window() const { return window_; }
  ConsoleState& state() { return state_; }
  ProgressDisplay& progress() { return progress_; }

  // Runs routine as the job thread and handles its messages until its end report; returns
  // once the thread has ended.
  void RunJob(PFNTHREAD routine);
  // Writes a line to standard error without tearing the progress line.
  void Say(const std::string& text);
  // The line, then the terminal bell (which Say would show escaped).
  void SayWithBell(const std::string& text);
  // Asks on the terminal (or reads a line from standard input when it is a pipe); false at
  // the end of input.
  bool ReadLine(const std::string& prompt, std::string* line);
  // Waits up to timeoutMs for a line (a prompt is shown before by Say or Prompt).
  enum class Input { kLine, kNothing, kEnd };
  Input WaitForLine(int timeoutMs, std::string* line);
  // The lines typed while a reading ran that the drive started itself (an Enter meant for the
  // diskette the drive had already seen); stops at the end of input.
  void DropTypeAhead();
  // Writes text to standard error without a newline.
  void Prompt(const std::string& text);

  MRESULT Handle(ULONG message, MPARAM mp1, MPARAM mp2);

 private:
  USHORT Ask(USHORT statusCode, MPARAM mp2);
  USHORT AskTerminal(const std::string& question, const char* choices);
  // The activity word of a progress post, from the job's last action as it is read when the post
  // is handled; 0 when there is none to show.
  USHORT ActivityOfProgress();

  AnswerPolicy policy_;
  bool quiet_;
  std::FILE* in_;
  ProgressDisplay progress_;
  ConsoleState state_;
  HWND window_ = NULLHANDLE;
  PFNTHREAD routine_ = nullptr;  // the job running
  USHORT shownActivity_ = 0;
};
