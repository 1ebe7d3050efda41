/*
 * Runs one engine job at a time on its own thread and turns the messages it posts to an object
 * window into terminal output, recorded state and answers. RunJob starts the thread and pumps the
 * queue; ConsoleProcedure hands each message to Handle, which stores end reports and geometry,
 * updates the progress line or passes a question to Ask. Ask tries PolicyAnswer first and goes to
 * the terminal when that returns 0; the answer goes back to the waiting job through
 * AnswerQuestion. All of this happens inside the message loop, so an open prompt holds up every
 * later message.
 */
#include "cli/console.h"

#include <poll.h>

#include <cstring>
#include <string_view>

#include "cli/terminal.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/rescue.h"
#include "platform/codepage.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr const char* kClassName = "TrelvanConsole";
// Raised before each blocking poll or fgets on the input and lowered on every way out of it;
// atomic, so it can be read from outside the waiting thread.
std::atomic<bool> reading{false};

Console* ConsoleOf(HWND window) {
  return static_cast<Console*>(WinQueryWindowPtr(window));
}

MRESULT ConsoleProcedure(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  Console* console = ConsoleOf(window);
  // The pointer is null until the constructor sets it after creating the window, and again once
  // the destructor has cleared it; messages arriving then get the default handling.
  if (console == nullptr) return WinDefWindowProc(window, message, mp1, mp2);
  return console->Handle(message, mp1, mp2);
}

std::string Hex(USHORT word) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", word);
  return text;
}

// Fills the numbered placeholders of text from values: the first value is %1, the second %2 and so
// on. The table points into the strings of values, which must stay unchanged until the call
// returns.
std::string Insert(const std::string& text, const std::vector<std::string>& values) {
  std::vector<const char*> table;
  for (const auto& v : values) table.push_back(v.c_str());
  char out[1024];
  USHORT length = 0;
  DosInsMessage(table.data(), static_cast<USHORT>(table.size()), text.c_str(),
                static_cast<USHORT>(text.size()), out, sizeof out - 1, &length);
  return std::string(out, length);
}

// The status code has to be tested first: for an overwrite question the parameter is a pointer to
// the volume record, and its low word must not be read as a kind.
bool IsYesNo(USHORT statusCode, MPARAM reference) {
  return statusCode == STATUS_OVERWRITE || SHORT1FROMMP(reference) == KIND_YESNO;
}

const char* AnswerName(USHORT answer) {
  switch (answer) {
    case MBID_ABORT:
      return "Abort";
    case MBID_RETRY:
      return "Retry";
    case MBID_IGNORE:
      return "Ignore";
    case MBID_YES:
      return "Yes";
    case MBID_NO:
      return "No";
  }
  return "?";
}

}  // namespace

bool ConsoleIsReading() {
  return reading.load();
}

USHORT PolicyAnswer(const AnswerPolicy& policy, USHORT statusCode, MPARAM reference,
                    int retriesSoFar) {
  // Overwriting depends on yes alone and is settled before the error policy is looked at, so a
  // policy of Ignore does not also permit overwriting a diskette that holds data.
  if (statusCode == STATUS_OVERWRITE) {
    if (policy.yes) return MBID_YES;
    return policy.interactive ? 0 : MBID_NO;
  }
  if (IsYesNo(statusCode, reference)) {
    // Going on with a target whose bad sectors a file needs is the ignore of the write side.
    if (policy.onError == ErrorPolicy::Ignore) return MBID_YES;
    // Abort and Retry have no counterpart in a Yes/No question and fall through to No, as does Ask
    // without a terminal.
    if (policy.onError == ErrorPolicy::Ask && policy.interactive) return 0;
    return MBID_NO;
  }
  switch (policy.onError) {
    case ErrorPolicy::Abort:
      return MBID_ABORT;
    case ErrorPolicy::Ignore:
      return MBID_IGNORE;
    case ErrorPolicy::Retry:
      // With retries at 2, counts of 0 and 1 give Retry and a count of 2 gives Abort; with retries
      // at 0 the first failure aborts.
      return retriesSoFar < policy.retries ? MBID_RETRY : MBID_ABORT;
    case ErrorPolicy::Ask:
      break;
  }
  // Without a terminal nobody can answer; giving up is the answer that changes nothing.
  return policy.interactive ? 0 : MBID_ABORT;
}

// Reads two little-endian words at offsets 0 and 2 and a label of up to 12 bytes from offset 5,
// ending early at a NUL. Bytes 34 12 78 56 give low 1234 and high 5678, inserted high word first.
// Hex adds no leading zeros, so 0x0012 is shown as 12.
std::string OverwriteQuestion(const BYTE* volumeInfo) {
  const std::string label =
      DosToUtf8(std::string_view(reinterpret_cast<const char*>(volumeInfo + 5),
                                 strnlen(reinterpret_cast<const char*>(volumeInfo + 5), 12)));
  const USHORT low = le::Get16(volumeInfo), high = le::Get16(volumeInfo + 2);
  std::string text = ProgramString(label.empty() ? STR_OVERWRITE_UNNAMED : STR_OVERWRITE_NAMED);
  // A volume ID with both words zero counts as none, and its sentence is left out.
  if (low != 0 || high != 0) text += ProgramString(STR_VOLUME_ID);
  text += ProgramString(STR_OVERWRITE_CONTINUE);
  return Insert(text, {label, Hex(high), Hex(low)});
}

Console::Console(const AnswerPolicy& policy, bool quiet, bool errorIsTerminal, std::FILE* in)
    : policy_(policy), quiet_(quiet), in_(in), progress_(stderr, errorIsTerminal, quiet) {
  // Unbuffered, so that what poll sees on the descriptor is all there is to read.
  if (in_ != nullptr) std::setvbuf(in_, nullptr, _IONBF, 0);
  WinRegisterClass(1, kClassName, ConsoleProcedure, 0, 0);
  window_ = WinCreateWindow(HWND_OBJECT, kClassName, "", 0, 0, 0, 0, 0, NULLHANDLE, NULLHANDLE, 0,
                            nullptr, nullptr);
  WinSetWindowPtr(window_, this);
  // Published last, so that a job finding the handle posts to a window whose messages already
  // reach Handle.
  Job.MainWindow.store(window_, kRelaxed);
}

Console::~Console() {
  // The handle is withdrawn before the queue is emptied and the window destroyed, the reverse of
  // the constructor's order.
  Job.MainWindow.store(NULLHANDLE, kRelaxed);
  WinDiscardMsgs(window_);
  WinSetWindowPtr(window_, nullptr);
  WinDestroyWindow(window_);
}

void Console::Say(const std::string& text) {
  progress_.Interrupt();
  PrintLine(stderr, text);
  std::fflush(stderr);
}

void Console::SayWithBell(const std::string& text) {
  progress_.Interrupt();
  const std::string line = TerminalText(text) + "\a\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void Console::Prompt(const std::string& text) {
  progress_.Interrupt();
  std::fprintf(stderr, "%s", text.c_str());
  std::fflush(stderr);
}

// A timeout of 0 only looks, a negative one waits without limit. A timeout and a failed or
// interrupted poll both return kNothing; line is written for kLine alone.
Console::Input Console::WaitForLine(int timeoutMs, std::string* line) {
  pollfd ready{fileno(in_), POLLIN, 0};
  reading.store(true);
  const int n = ::poll(&ready, 1, timeoutMs);
  if (n <= 0) {
    reading.store(false);
    return Input::kNothing;
  }
  char buffer[256];
  // Takes at most 255 bytes, so a longer line comes back in pieces over several calls. Once poll
  // has seen the first byte, this waits for the newline or the end of input, even past timeoutMs.
  const bool got = std::fgets(buffer, sizeof buffer, in_) != nullptr;
  reading.store(false);
  if (!got) return Input::kEnd;
  *line = buffer;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return Input::kLine;
}

void Console::DropTypeAhead() {
  std::string line;
  while (WaitForLine(0, &line) == Input::kLine) {
  }
}

bool Console::ReadLine(const std::string& prompt, std::string* line) {
  progress_.Interrupt();
  std::fputs(TerminalText(prompt).c_str(), stderr);
  std::fflush(stderr);
  char buffer[256];
  reading.store(true);
  const bool got = std::fgets(buffer, sizeof buffer, in_) != nullptr;
  reading.store(false);
  if (!got) {
    // At the end of input nobody has pressed Enter, so the newline that closes the prompt's line
    // is written here.
    std::fprintf(stderr, "\n");
    return false;
  }
  *line = buffer;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

namespace {

// Only the diskette jobs drive the progress ticker: a run that reads or compares image files
// never starts its thread.
void StartTickerFor(PFNTHREAD routine) {
  // Static, so the ticker is started at most once in the process, by the first diskette job,
  // however many jobs follow.
  static bool started = false;
  if (started) return;
  if (routine != ReadDisketteJob && routine != WriteDisketteJob && routine != CompareDisketteJob &&
      routine != RescueDisketteJob) {
    return;
  }
  started = true;
  StartProgressTicker();
}

}  // namespace

// No action means "Formatting" only in a diskette write. Any other job has no action only once
// it has ended (a failed one), which a late post may find: the activity shown last still holds
// for it, and with none shown yet there is nothing to draw (0).
USHORT Console::ActivityOfProgress() {
  const USHORT action = Job.LastAction.load(kRelaxed);
  if (action == ACTION_NONE && routine_ != WriteDisketteJob) return shownActivity_;
  shownActivity_ = action;
  return action;
}

// Resets the end flag and the activity shown, so that a job does not inherit the last one's word.
// The questions, problems and the declined and aborted marks are not reset here and add up over
// the jobs run on this console.
void Console::RunJob(PFNTHREAD routine) {
  StartTickerFor(routine);
  routine_ = routine;
  shownActivity_ = 0;
  state_.ended = false;
  PrepareJobStart();
  TID tid = 0;
  if (DosCreateThread(routine, &tid, nullptr) != NO_ERROR) {
    // Without a thread no end report will come, so one is filled in here and the caller reads the
    // failure as it would any other ending.
    state_.ended = true;
    state_.endKind = 0;
    state_.endCode = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  Job.JobThreadId.store(tid, kRelaxed);
  QMSG message;
  while (!state_.ended && WinGetMsg(1, &message, NULLHANDLE, 0, 0)) WinDispatchMsg(1, &message);
  // The end report is posted while the thread still runs; waiting lets it finish with the shared
  // job record before the caller or the next job uses that. Messages still queued are then
  // handled, so that state_ is complete on return.
  DosWaitThread(tid, SEM_INDEFINITE_WAIT);
  // A late tick of the ticker may still arrive; it belongs to no job any more.
  while (WinPeekMsg(1, &message, NULLHANDLE, 0, 0, PM_REMOVE))
    if (message.msg != UM_PROGRESS) WinDispatchMsg(1, &message);
}

// For "yn" a single line decides: anything but y, an empty line included, is No. Otherwise the
// prompt repeats until a, r or i is typed. The end of input gives No or Abort, so the loop cannot
// spin on a closed input.
USHORT Console::AskTerminal(const std::string& question, const char* choices) {
  const bool yesNo = std::strcmp(choices, "yn") == 0;
  const std::string prompt = question + (yesNo ? " [y/N] " : " [a]bort, [r]etry, [i]gnore? ");
  for (;;) {
    std::string line;
    if (!ReadLine(prompt, &line)) return yesNo ? MBID_NO : MBID_ABORT;
    // Setting bit 0x20 lowers a capital letter: 'R' is 0x52 and becomes 0x72, 'r'.
    const char c = line.empty() ? '\0' : static_cast<char>(line[0] | 0x20);
    if (yesNo) return c == 'y' ? MBID_YES : MBID_NO;
    if (c == 'a') return MBID_ABORT;
    if (c == 'r') return MBID_RETRY;
    if (c == 'i') return MBID_IGNORE;
  }
}

USHORT Console::Ask(USHORT statusCode, MPARAM mp2) {
  SectorQuestion q;
  q.action = Job.LastAction.load(kRelaxed);
  q.cylinder = Job.CurrentCylinder.load(kRelaxed);
  // Set by the job before it posted the question and unchanged while it waits.
  q.sectorIndex = Job.SectorIndex;
  // Compares addresses, not contents: any parameter block other than the image's own counts as the
  // target's.
  q.onTarget = Job.CurrentBpb != &Job.Image.SourceBpb;
  std::string text;
  if (statusCode == STATUS_OVERWRITE) {
    text = OverwriteQuestion(PVOIDFROMMP<const BYTE>(mp2));
  } else {
    // In a string reference the low word is the kind that IsYesNo tests and the high word the
    // string's id. An overwrite question has no such reference, and its id stays 0.
    q.stringId = SHORT2FROMMP(mp2);
    text = ReferenceText(mp2);
  }
  const bool sectorQuestion = statusCode == STATUS_QUESTION && !IsYesNo(statusCode, mp2);
  int retriesSoFar = 0;
  if (sectorQuestion) {
    // Counts back from the newest question while the sector is the same and the answer was Retry.
    // Two retries on cylinder 5, sector 3 give 2; a question about another sector in between, or
    // another answer, starts the count afresh.
    for (auto it = state_.questions.rbegin(); it != state_.questions.rend(); ++it) {
      if (it->cylinder != q.cylinder || it->sectorIndex != q.sectorIndex ||
          it->answer != MBID_RETRY)
        break;
      ++retriesSoFar;
    }
  }
  USHORT answer = PolicyAnswer(policy_, statusCode, mp2, retriesSoFar);
  const bool byPolicy = answer != 0;
  if (!byPolicy) answer = AskTerminal(text, IsYesNo(statusCode, mp2) ? "yn" : "ari");
  // An answer typed by the user is already on the screen; one given by the policy is written out,
  // unless the run is quiet.
  if (byPolicy && !quiet_) Say(text + " - " + AnswerName(answer));
  // Yes/No questions stay out of the list, so they cannot interrupt the run of retries counted
  // above; of them a No is kept, with its reason.
  if (sectorQuestion) {
    q.answer = answer;
    state_.questions.push_back(q);
    if (answer == MBID_ABORT) state_.aborted = true;
  } else if (answer == MBID_NO) {
    state_.declined = true;
    state_.declinedWhy = statusCode == STATUS_OVERWRITE
                             ? "the target diskette holds data (--yes overwrites it)"
                             : text;
  }
  return answer;
}

MRESULT Console::Handle(ULONG message, MPARAM mp1, MPARAM mp2) {
  switch (message) {
    case UM_STATUS:
      switch (SHORT1FROMMP(mp1)) {
        case STATUS_END:
          // Ends the loop in RunJob once this message has been handled.
          state_.ended = true;
          state_.endKind = SHORT1FROMMP(mp2);
          state_.endCode = SHORT2FROMMP(mp2);
          progress_.Interrupt();
          // Said as the disk layer says them outside a job, ahead of the end message.
          for (const std::string& problem : TakeEndProblems()) {
            Say("trelvan-cli: " + problem);
            state_.problems.push_back(problem);
          }
          return 0;
        case STATUS_OVERWRITE:
        case STATUS_QUESTION:
          // The job stands still until AnswerQuestion is called, so every path through Ask has to
          // return an answer.
          AnswerQuestion(Ask(SHORT1FROMMP(mp1), mp2));
          return 0;
        case STATUS_LABEL:
          // The text lives in the job's record, which the job may fill again at once; the
          // console has no title bar, and info takes the label from the directory.
          state_.hasLabel = true;
          return 0;
      }
      break;
    case UM_PROGRESS: {
      const USHORT activity = ActivityOfProgress();
      const USHORT count = SHORT1FROMMP(mp2);
      // Without an activity to show, a post is dropped unless its count is 0.
      if (activity != 0 || count == 0) progress_.Update(activity, SHORT1FROMMP(mp1), count);
      return 0;
    }
    case UM_GEOMETRY:
      state_.cylinders = SHORT1FROMMP(mp1);
      state_.sectorsPerTrack = SHORT2FROMMP(mp1);
      state_.sizeKb = LONGFROMMP(mp2);
      return 0;
  }
  return WinDefWindowProc(window_, message, mp1, mp2);
}
