// An object window on the queue core that records what jobs post to it and answers their
// questions from a script. Shared by the engine, image and front-end tests.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/jobrecord.h"
#include "windowing/pm.h"

struct RecordedMessage {
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  USHORT answer;  // the reply given to a question, else 0
};

class MessageRecorder {
 public:
  // Creates the queue (if needed) and the window, and makes it Job.MainWindow.
  MessageRecorder();
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  // Answers, in order, for the questions to come; when they run out, `fallback` answers.
  void Script(std::vector<USHORT> answers) { answers_.assign(answers.begin(), answers.end()); }
  USHORT fallback = MBID_ABORT;
  // Called for every message before it is recorded (e.g. to press STOP at a given cylinder).
  std::function<void(const RecordedMessage&)> observer;

  // Runs the message loop until the job's end report has arrived and the job thread has
  // ended, or timeoutMs passed. Returns false on timeout.
  bool RunUntilEnd(TID jobThread, int timeoutMs = 60000);
  // Starts routine as the job (PrepareJobStart, DosCreateThread) and runs until its end.
  bool RunJob(PFNTHREAD routine, int timeoutMs = 60000);

  std::vector<RecordedMessage> messages;
  HWND window() const { return window_; }
  // The end report's kind and code (the last UM_STATUS 0), or -1 when there was none.
  int endKind() const;
  int endCode() const;
  int count(ULONG msg, int statusCode = -1) const;

 private:
  static MRESULT Procedure(HWND window, ULONG msg, MPARAM mp1, MPARAM mp2);
  MRESULT Handle(ULONG msg, MPARAM mp1, MPARAM mp2);
  HWND window_ = NULLHANDLE;
  std::deque<USHORT> answers_;
  bool ended_ = false;
};
