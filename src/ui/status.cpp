// The main window's side of the jobs' messages: end of a job, the overwrite warning, questions,
// the title, and progress and geometry forwarded to the panes.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/jobs/jobs.h"
#include "image/filekind.h"
#include "platform/codepage.h"
#include "ui/ui.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr int kTextSize = 1024;

std::string LoadString(USHORT id, LONG size = kTextSize) {
  std::string text(static_cast<size_t>(size), '\0');
  const LONG length = WinLoadString(Startup.Hab, 0, id, size, text.data());
  text.resize(static_cast<size_t>(length));
  return text;
}

// A label is stored in the DOS code page of the machine that wrote it: 437 unless the profile's
// CodePage names another that the system can decode.
std::string LabelText(const char* label) {
  const SHORT chosen = WinQueryProfileInt(Startup.Hab, kAppName, "CodePage", kDefaultDosCodePage);
  const USHORT page = chosen > 0 && DosSetCodePage(static_cast<USHORT>(chosen)) == NO_ERROR
                          ? static_cast<USHORT>(chosen)
                          : kDefaultDosCodePage;
  return DosToUtf8(label, page);
}

// The device problems of the job, a line each: why the drive failed and how to put it right.
std::string ProblemLines() {
  std::string text;
  for (const std::string& problem : TakeEndProblems()) text += (text.empty() ? "" : "\n") + problem;
  return text;
}

// For a job whose end says nothing of its own.
void ShowProblems(HWND window, const std::string& problems) {
  if (problems.empty()) return;
  WinMessageBox(HWND_DESKTOP, window, problems.c_str(), nullptr, 0, MB_OK | MB_ICONEXCLAMATION);
}

void OnEndOfJob(HWND window, MPARAM reference) {
  NoteJobThreadEnded();
  MainState.LastJobComplete = reference == 0;
  NoteJobEnd(window, reference);
  NoteResultsAtEnd(reference);
  if (MainState.QuitAfterJob) {
    // The user asked to stop and quit: the job has let go of the drive, nothing more to tell.
    TakeEndProblems();
    MainState.JobRunning = false;
    WinPostMsg(window, UM_QUIT_AFTER_JOB, 0, 0);
    return;
  }
  const std::string problems = ProblemLines();
  // Under the end message, a paragraph of their own.
  const std::string underneath = problems.empty() ? "" : "\n\n" + problems;
  if (reference == 0) {
    // A job that went well despite them (an order file not understood, a plan not saved).
    ShowProblems(window, problems);
    if (StartAutomaticCompare(window)) return;
    WinAlarm(HWND_DESKTOP, WA_NOTE);
  } else if (SHORT2FROMMP(reference) != 0) {
    // A refused image file: the message, then what the file is.
    const std::string fileIs = TakeImageVerdict();
    const USHORT code = SHORT2FROMMP(reference);
    if (SHORT1FROMMP(reference) == KIND_STRING &&
        (code == STR_NOT_AN_IMAGE || code == STR_INCOMPATIBLE_DRIVE) && !fileIs.empty()) {
      const bool sentence = std::isupper(static_cast<unsigned char>(fileIs[0])) != 0;
      const std::string text = LoadString(code) + "\n\n" +
                               (sentence ? fileIs : "This file is " + fileIs) + "." + underneath;
      WinMessageBox(HWND_DESKTOP, window, text.c_str(), nullptr, 0, MB_OK | MB_ICONHAND);
    } else {
      std::string text = MessageText(LONGFROMMP(reference));
      if (SHORT1FROMMP(reference) == KIND_STRING && code == STR_DISKETTES_DIFFERENT) {
        const std::string place = DifferencePlace();
        text += place.empty() ? "\n\nThe sizes or layouts differ."
                              : "\n\nThe first difference is at " + place + ".";
      }
      text += underneath;
      WinMessageBox(HWND_DESKTOP, window, text.c_str(), nullptr, 0, MB_OK | MB_ICONHAND);
    }
  } else {
    ShowProblems(window, problems);
  }
  if (AfterDisketteJob(window, reference)) return;
  MainState.JobRunning = false;
  ShowIdleLayout(window);
  Job.DriveState.store(0, kRelaxed);
  WinInvalidateRect(window, nullptr, TRUE_);
}

void OnOverwriteQuestion(HWND window, const BYTE* volumeInfo) {
  if (MainState.QuitAfterJob) {
    AnswerQuestion(MBID_NO);
    return;
  }
  const std::string text = ComposeOverwriteText(volumeInfo);
  WinAlarm(HWND_DESKTOP, WA_WARNING);
  const USHORT answer = WinMessageBox(HWND_DESKTOP, window, text.c_str(), "", 0,
                                      MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
  AnswerQuestion(answer);
}

void OnQuestion(HWND window, MPARAM reference) {
  // A job stopping for a quit asks nobody: it gives up where it stands.
  if (MainState.QuitAfterJob) {
    AnswerQuestion(SHORT1FROMMP(reference) == KIND_YESNO ? MBID_NO : MBID_ABORT);
    return;
  }
  WinAlarm(HWND_DESKTOP, WA_WARNING);
  const ULONG style = SHORT1FROMMP(reference) == KIND_YESNO
                          ? (MB_YESNO | MB_ICONHAND | MB_DEFBUTTON2)
                          : (MB_ABORTRETRYIGNORE | MB_ICONHAND);
  const USHORT answer = ShowMessage(window, LONGFROMMP(reference), style);
  NoteSectorAnswer(reference, answer);
  if (SHORT1FROMMP(reference) == KIND_STRING) NoteQuestionForResults(reference, answer);
  AnswerQuestion(answer);
}

void OnLabel(HWND window, const char* label) {
  const bool compare = Startup.CompareMode == 1;
  std::string title;
  if (!label || !*label) {
    title = LoadString(compare ? STR_COMPARE : STR_COPY, 15);
  } else {
    title = LoadString(compare ? STR_COMPARING : STR_COPYING, 15) + ": " + LabelText(label);
  }
  WinSetWindowText(WinWindowFromID(window, FID_TITLEBAR), title.c_str());
  ShowLabelLine(window, label ? LabelText(label) : "");
}

}  // namespace

std::string MessageText(ULONG reference) {
  char text[kTextSize] = {};
  const USHORT number = static_cast<USHORT>(reference >> 16);
  if ((reference & 0xFFFF) != 0) {
    WinLoadString(Startup.Hab, 0, number, kTextSize, text);
  } else {
    USHORT length = 0;
    DosGetMessage(nullptr, 0, text, kTextSize - 1, number, "OSO001.MSG", &length);
    // The message file's line ends have no place in a box.
    USHORT kept = 0;
    for (USHORT i = 0; i < length && i < kTextSize - 1; ++i) {
      if (text[i] != '\r' && text[i] != '\n') text[kept++] = text[i];
    }
    text[kept] = '\0';
  }
  return text;
}

USHORT ShowMessage(HWND owner, ULONG reference, ULONG style) {
  return WinMessageBox(HWND_DESKTOP, owner, MessageText(reference).c_str(), nullptr, 0, style);
}

std::string ComposeOverwriteText(const BYTE* volumeInfo) {
  const char* label = reinterpret_cast<const char*>(volumeInfo + 5);
  const ULONG id = static_cast<ULONG>(volumeInfo[0]) | static_cast<ULONG>(volumeInfo[1]) << 8 |
                   static_cast<ULONG>(volumeInfo[2]) << 16 |
                   static_cast<ULONG>(volumeInfo[3]) << 24;
  char labelText[13] = {};
  std::strncpy(labelText, label, 12);
  std::string composed = LoadString(*labelText ? STR_OVERWRITE_NAMED : STR_OVERWRITE_UNNAMED);
  if (id != 0) composed += LoadString(STR_VOLUME_ID);
  composed += LoadString(STR_OVERWRITE_CONTINUE);
  if (composed.size() > kTextSize - 1) composed.resize(kTextSize - 1);
  char high[8], low[8];
  std::snprintf(high, sizeof high, "%x", static_cast<unsigned>(id >> 16));
  std::snprintf(low, sizeof low, "%x", static_cast<unsigned>(id & 0xFFFF));
  const std::string shownLabel = LabelText(labelText);
  const char* inserts[] = {shownLabel.c_str(), high, low};
  char result[kTextSize] = {};
  USHORT length = 0;
  DosInsMessage(inserts, id != 0 ? 3 : 1, composed.c_str(), static_cast<USHORT>(composed.size()),
                result, kTextSize - 1, &length);
  result[std::min<USHORT>(length, kTextSize - 1)] = '\0';
  return result;
}

MRESULT OnStatus(HWND window, MPARAM mp1, MPARAM mp2) {
  switch (SHORT1FROMMP(mp1)) {
    case STATUS_END:
      OnEndOfJob(window, mp2);
      return 0;
    case STATUS_OVERWRITE:
      OnOverwriteQuestion(window, PVOIDFROMMP<const BYTE>(mp2));
      return 0;
    case STATUS_QUESTION:
      OnQuestion(window, mp2);
      return 0;
    case STATUS_LABEL:
      OnLabel(window, PVOIDFROMMP<const char>(mp2));
      return 0;
    default:
      return WinDefDlgProc(window, UM_STATUS, mp1, mp2);
  }
}
