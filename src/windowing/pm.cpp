// Queue core. One queue per process: every window belongs to the thread that created the
// queue, and any thread may post to it.
#include "windowing/pm.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps classes, windows and the message queue in one record behind one mutex. Posting appends a
// message and wakes the waiters; the loop takes it with WinGetMsg or WinPeekMsg, and
// WinDispatchMsg passes it to the window's procedure by way of WinSendMsg. Procedures are called
// with the lock released, so they may post, send, or create and destroy windows themselves.
// Handles are looked up at each use, so one whose window is gone finds no entry.
struct WindowEntry {
  PFNWP procedure = nullptr;
  HWND parent = NULLHANDLE;
  void* data = nullptr;
};

// The lock guards the other fields, apart from the condition variable. Handles count up from
// 0x100, so a new window does not take over the handle of one just destroyed.
struct QueueCore {
  std::mutex lock;
  std::condition_variable posted;
  std::map<std::string, PFNWP> classes;
  std::map<HWND, WindowEntry> windows;
  std::deque<QMSG> queue;
  bool queueExists = false;
  HWND nextHandle = 0x100;
  PFNWAKE wakeHook = nullptr;
  void* wakeContext = nullptr;
};

QueueCore& Core() {
  static QueueCore* core = new QueueCore;  // never destroyed: worker threads may post at exit
  return *core;
}

ULONG Now() {
  using namespace std::chrono;
  return static_cast<ULONG>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Returns a copy of the pointer so that the caller can use it after the lock is released; the
// mutex is not recursive, and a procedure that posts would otherwise deadlock.
PFNWP ProcedureOf(HWND window) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  auto it = core.windows.find(window);
  return it == core.windows.end() ? nullptr : it->second.procedure;
}

// The caller holds the lock. On an empty queue the message is left untouched.
bool TakeMessage(QueueCore& core, QMSG* message) {
  if (core.queue.empty()) return false;
  *message = core.queue.front();
  core.queue.pop_front();
  return true;
}

}  // namespace

HAB WinInitialize(USHORT) {
  return 1;
}
BOOL WinTerminate(HAB) {
  return TRUE_;
}

HMQ WinCreateMsgQueue(HAB, SHORT) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  core.queueExists = true;
  core.queue.clear();
  return 1;
}

BOOL WinDestroyMsgQueue(HMQ) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  core.queueExists = false;
  core.queue.clear();
  return TRUE_;
}

// Registering a name again affects later windows only: existing ones hold their own copy of the
// procedure.
BOOL WinRegisterClass(HAB, const char* className, PFNWP procedure, ULONG, USHORT) {
  if (!className || !procedure) return FALSE_;
  auto& core = Core();
  std::lock_guard guard(core.lock);
  core.classes[className] = procedure;
  return TRUE_;
}

HWND WinCreateWindow(HWND parent, const char* className, const char*, ULONG, LONG, LONG, LONG, LONG,
                     HWND, HWND, USHORT, void* controlData, void*) {
  auto& core = Core();
  HWND window;
  {
    std::lock_guard guard(core.lock);
    auto cls = className ? core.classes.find(className) : core.classes.end();
    if (cls == core.classes.end()) return NULLHANDLE;
    window = core.nextHandle++;
    core.windows[window] = WindowEntry{cls->second, parent, nullptr};
  }
  // The entry is already in the map, so the procedure can use its handle, for example to set its
  // window pointer, during WM_CREATE.
  WinSendMsg(window, WM_CREATE, MPFROMP(controlData), 0);
  return window;
}

// The order matters: WM_DESTROY needs the entry to reach the procedure and its data, and
// discarding afterwards also removes what that procedure posted to its own window.
BOOL WinDestroyWindow(HWND window) {
  if (!ProcedureOf(window)) return FALSE_;
  WinSendMsg(window, WM_DESTROY, 0, 0);
  WinDiscardMsgs(window);
  auto& core = Core();
  std::lock_guard guard(core.lock);
  core.windows.erase(window);
  return TRUE_;
}

BOOL WinIsWindow(HAB, HWND window) {
  return ProcedureOf(window) ? TRUE_ : FALSE_;
}

BOOL WinPostMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  auto& core = Core();
  PFNWAKE hook;
  void* context;
  {
    std::lock_guard guard(core.lock);
    if (!core.queueExists) return FALSE_;
    // A null window addresses the queue itself, which only WM_QUIT does.
    if (window == NULLHANDLE ? message != WM_QUIT : !core.windows.contains(window)) return FALSE_;
    core.queue.push_back(QMSG{window, message, mp1, mp2, Now()});
    // Hook and context are copied as a pair under the lock but called outside it, so the hook may
    // use the queue.
    hook = core.wakeHook;
    context = core.wakeContext;
  }
  core.posted.notify_all();
  if (hook) hook(context);
  return TRUE_;
}

// Runs the procedure at once in the calling thread, past the queue; an unknown window gives 0.
MRESULT WinSendMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2) {
  PFNWP procedure = ProcedureOf(window);
  return procedure ? procedure(window, message, mp1, mp2) : 0;
}

BOOL WinGetMsg(HAB, QMSG* message, HWND, ULONG, ULONG) {
  auto& core = Core();
  std::unique_lock guard(core.lock);
  core.posted.wait(guard, [&] { return !core.queue.empty() || !core.queueExists; });
  // An empty queue here means it was destroyed, so a made-up WM_QUIT ends the loop.
  if (!TakeMessage(core, message)) {
    *message = QMSG{NULLHANDLE, WM_QUIT, 0, 0, Now()};
  }
  return message->msg == WM_QUIT ? FALSE_ : TRUE_;
}

// Takes nothing from the queue. TRUE also when no queue exists, FALSE only on timeout.
BOOL WinWaitMsg(HAB, ULONG timeoutMs) {
  auto& core = Core();
  std::unique_lock guard(core.lock);
  return core.posted.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return !core.queue.empty() || !core.queueExists; })
             ? TRUE_
             : FALSE_;
}

// Does not wait. Unlike WinGetMsg it returns TRUE for WM_QUIT as well, so the caller must check
// for it; without PM_REMOVE the same message stays in front.
BOOL WinPeekMsg(HAB, QMSG* message, HWND, ULONG, ULONG, ULONG options) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  if (core.queue.empty()) return FALSE_;
  *message = core.queue.front();
  if (options & PM_REMOVE) core.queue.pop_front();
  return TRUE_;
}

MRESULT WinDispatchMsg(HAB, QMSG* message) {
  if (message->hwnd == NULLHANDLE) return 0;
  return WinSendMsg(message->hwnd, message->msg, message->mp1, message->mp2);
}

void WinDiscardMsgs(HWND window) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  std::erase_if(core.queue, [window](const QMSG& m) { return m.hwnd == window; });
}

// Closing ends the loop but leaves the window in place; messages queued before the WM_QUIT are
// still delivered.
MRESULT WinDefWindowProc(HWND, ULONG message, MPARAM, MPARAM) {
  if (message == WM_CLOSE) WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0);
  return 0;
}

// The pointer is only stored: destroying the window drops it without freeing what it points to.
BOOL WinSetWindowPtr(HWND window, void* data) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  auto it = core.windows.find(window);
  if (it == core.windows.end()) return FALSE_;
  it->second.data = data;
  return TRUE_;
}

void* WinQueryWindowPtr(HWND window) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  auto it = core.windows.find(window);
  return it == core.windows.end() ? nullptr : it->second.data;
}

// Returns the old procedure so that the new one can pass messages on to it.
PFNWP WinSubclassWindow(HWND window, PFNWP procedure) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  auto it = core.windows.find(window);
  if (it == core.windows.end()) return nullptr;
  PFNWP previous = it->second.procedure;
  it->second.procedure = procedure;
  return previous;
}

void WinSetQueueWakeHook(PFNWAKE hook, void* context) {
  auto& core = Core();
  std::lock_guard guard(core.lock);
  core.wakeHook = hook;
  core.wakeContext = context;
}
