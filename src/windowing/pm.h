// The window system's queue core: window handles, classes with procedures, posted and sent
// messages, object windows and the message loop. No Qt here; the desktop program's Qt part
// registers a wake hook so that posted messages are dispatched inside Qt's event loop (modal
// loops included).
#pragma once

#include <cstdint>

#include "platform/os2types.h"

using HWND = std::uint32_t;
using HAB = std::uint32_t;
using HMQ = std::uint32_t;
using MPARAM = std::uintptr_t;
using MRESULT = std::uintptr_t;
using PFNWP = MRESULT (*)(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);

inline constexpr HWND NULLHANDLE = 0;
inline constexpr HWND HWND_DESKTOP = 1;
inline constexpr HWND HWND_OBJECT = 2;

struct QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
};

enum : ULONG {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_ENABLE = 0x0004,
  WM_SHOW = 0x0005,
  WM_MOVE = 0x0006,
  WM_SIZE = 0x0007,
  WM_ADJUSTWINDOWPOS = 0x0008,
  WM_COMMAND = 0x0020,
  WM_SYSCOMMAND = 0x0021,
  WM_HELP = 0x0022,
  WM_PAINT = 0x0023,
  WM_TIMER = 0x0024,
  WM_CLOSE = 0x0029,
  WM_QUIT = 0x002A,
  WM_CONTROL = 0x0030,
  WM_INITDLG = 0x003B,
  WM_SAVEAPPLICATION = 0x003E,
  WM_WINDOWPOSCHANGED = 0x0055,
  WM_MINMAXFRAME = 0x0046,
  WM_SETICON = 0x0121,
  WM_USER = 0x1000,
};

// Parameter packing, as the program's code expects it.
constexpr MPARAM MPFROMSHORT(USHORT s) {
  return static_cast<MPARAM>(s);
}
constexpr MPARAM MPFROM2SHORT(USHORT lo, USHORT hi) {
  return static_cast<MPARAM>(static_cast<ULONG>(lo) | (static_cast<ULONG>(hi) << 16));
}
constexpr MPARAM MPFROMLONG(ULONG l) {
  return static_cast<MPARAM>(l);
}
inline MPARAM MPFROMP(const void* p) {
  return reinterpret_cast<MPARAM>(p);
}
constexpr USHORT SHORT1FROMMP(MPARAM mp) {
  return static_cast<USHORT>(mp & 0xFFFF);
}
constexpr USHORT SHORT2FROMMP(MPARAM mp) {
  return static_cast<USHORT>((mp >> 16) & 0xFFFF);
}
constexpr ULONG LONGFROMMP(MPARAM mp) {
  return static_cast<ULONG>(mp);
}
template <typename T>
T* PVOIDFROMMP(MPARAM mp) {
  return reinterpret_cast<T*>(mp);
}
constexpr MRESULT MRFROMSHORT(USHORT s) {
  return static_cast<MRESULT>(s);
}

HAB WinInitialize(USHORT options);
BOOL WinTerminate(HAB hab);
// One queue per process, owned by the thread that creates it (the main thread).
HMQ WinCreateMsgQueue(HAB hab, SHORT size);
BOOL WinDestroyMsgQueue(HMQ hmq);

BOOL WinRegisterClass(HAB hab, const char* className, PFNWP procedure, ULONG style,
                      USHORT windowWords);
// Object windows (parent HWND_OBJECT) and plain windows of a registered class. WM_CREATE is sent
// before it returns.
HWND WinCreateWindow(HWND parent, const char* className, const char* text, ULONG style, LONG x,
                     LONG y, LONG cx, LONG cy, HWND owner, HWND insertBehind, USHORT id,
                     void* controlData, void* presParams);
BOOL WinDestroyWindow(HWND window);
BOOL WinIsWindow(HAB hab, HWND window);

// Any thread. FALSE when the window does not exist or the queue is gone.
BOOL WinPostMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);
// The queue's own thread: calls the procedure at once.
MRESULT WinSendMsg(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);
// Blocks until a message is there; FALSE for WM_QUIT. Filters are accepted and ignored.
BOOL WinGetMsg(HAB hab, QMSG* message, HWND filter, ULONG first, ULONG last);
// PM_REMOVE = 1, PM_NOREMOVE = 0. Does not block.
BOOL WinPeekMsg(HAB hab, QMSG* message, HWND filter, ULONG first, ULONG last, ULONG options);
MRESULT WinDispatchMsg(HAB hab, QMSG* message);
// Waits until a message is there or timeoutMs passed; TRUE when one is there.
BOOL WinWaitMsg(HAB hab, ULONG timeoutMs);
// Removes every posted message for the window (before it is destroyed).
void WinDiscardMsgs(HWND window);
enum : ULONG { PM_NOREMOVE = 0, PM_REMOVE = 1 };

MRESULT WinDefWindowProc(HWND window, ULONG message, MPARAM mp1, MPARAM mp2);

// Per-window user data (stands in for window words): the Qt part and object windows keep
// their state here.
BOOL WinSetWindowPtr(HWND window, void* data);
void* WinQueryWindowPtr(HWND window);
// The Qt part replaces a window's procedure for windows it creates from templates.
PFNWP WinSubclassWindow(HWND window, PFNWP procedure);

// Called (from the posting thread) after every successful post; the Qt part uses it to wake
// its event loop, which then drains the queue with WinPeekMsg/WinDispatchMsg.
using PFNWAKE = void (*)(void* context);
void WinSetQueueWakeHook(PFNWAKE hook, void* context);
