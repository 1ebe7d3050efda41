/*
 * Takes the main window's place for a job, so that a test can script the answers and look at the
 * messages afterwards. The window procedure passes each message to Handle, while RunJob starts the
 * job thread and pumps the queue on the caller's thread. The procedure is static and finds its
 * object through Current, so only one recorder can be in use at a time.
 */
#include "support/recorder.h"

#include <chrono>

namespace {
MessageRecorder* Current = nullptr;
constexpr const char* kClass = "TestRecorder";
}  // namespace

MessageRecorder::MessageRecorder() {
  WinCreateMsgQueue(1, 0);
  WinRegisterClass(1, kClass, &MessageRecorder::Procedure, 0, 0);
  // Set before the window is created, so that messages sent during creation already find their
  // object.
  Current = this;
  window_ = WinCreateWindow(HWND_OBJECT, kClass, "", 0, 0, 0, 0, 0, NULLHANDLE, NULLHANDLE, 0,
                            nullptr, nullptr);
  Job.MainWindow.store(window_);
}

MessageRecorder::~MessageRecorder() {
  // The job record lets go of the window before it is destroyed, so that nobody reads a dead
  // handle from it.
  Job.MainWindow.store(NULLHANDLE);
  WinDestroyWindow(window_);
  Current = nullptr;
}

MRESULT MessageRecorder::Procedure(HWND, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return Current ? Current->Handle(msg, mp1, mp2) : 0;
}

MRESULT MessageRecorder::Handle(ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg < WM_USER) return 0;
  RecordedMessage m{msg, mp1, mp2, 0};
  const bool question = msg == UM_STATUS && (SHORT1FROMMP(mp1) == STATUS_OVERWRITE ||
                                             SHORT1FROMMP(mp1) == STATUS_QUESTION);
  if (question) {
    m.answer = fallback;
    if (!answers_.empty()) {
      m.answer = answers_.front();
      answers_.pop_front();
    }
  }
  // The observer sees the answer already chosen, but runs before AnswerQuestion passes it on.
  if (observer) observer(m);
  messages.push_back(m);
  if (question) AnswerQuestion(m.answer);
  if (msg == UM_STATUS && SHORT1FROMMP(mp1) == STATUS_END) ended_ = true;
  return 0;
}

bool MessageRecorder::RunUntilEnd(TID jobThread, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  QMSG qmsg;
  for (;;) {
    while (WinPeekMsg(1, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(1, &qmsg);
    // The end report alone is not enough, as the thread that posts it may still be running. A wait
    // of 0 only asks, so the loop goes on dispatching.
    if (ended_ && DosWaitThread(jobThread, 0) == NO_ERROR) break;
    if (Clock::now() > deadline) return false;
    WinWaitMsg(1, 1);
  }
  // Late posts (the ticker's) that were already queued.
  while (WinPeekMsg(1, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(1, &qmsg);
  return true;
}

bool MessageRecorder::RunJob(PFNTHREAD routine, int timeoutMs) {
  // Cleared before the thread starts, or the end of an earlier job would count for this one.
  ended_ = false;
  PrepareJobStart();
  TID tid = 0;
  if (DosCreateThread(routine, &tid, nullptr) != NO_ERROR) return false;
  Job.JobThreadId.store(tid);
  return RunUntilEnd(tid, timeoutMs);
}

int MessageRecorder::endKind() const {
  // Searched from the back, because messages keeps the reports of earlier jobs too.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->msg == UM_STATUS && SHORT1FROMMP(it->mp1) == STATUS_END) return SHORT1FROMMP(it->mp2);
  return -1;
}

int MessageRecorder::endCode() const {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->msg == UM_STATUS && SHORT1FROMMP(it->mp1) == STATUS_END) return SHORT2FROMMP(it->mp2);
  return -1;
}

int MessageRecorder::count(ULONG msg, int statusCode) const {
  int n = 0;
  for (const auto& m : messages)
    if (m.msg == msg && (statusCode < 0 || SHORT1FROMMP(m.mp1) == statusCode)) ++n;
  return n;
}
