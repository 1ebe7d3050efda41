// The desktop part of the window layer: frames and dialogs from templates, their controls,
// message boxes, strings, alarms, the profile and painting, over Qt Widgets. Windows made here
// are windows of the queue core (pm.h): WinSendMsg, WinPostMsg and WinQueryWindowPtr work on
// them; posted messages are dispatched inside Qt's event loop, modal loops included.
//
// Coordinates follow the original system: origin at the lower-left corner of the parent,
// y upwards. Dialog templates are in dialog units; a horizontal unit is a quarter of the system
// font's average character width, a vertical one an eighth of its height.
#pragma once

#include "windowing/pm.h"
#include "windowing/pmtypes.h"

// ---- Start and loop ------------------------------------------------------------------------
// After WinInitialize and WinCreateMsgQueue: makes the QApplication when there is none yet
// (argc/argv are kept for its lifetime), pins the system font and installs the queue's wake
// hook. Resources are looked up in the table given (it must outlive the program's windows).
BOOL WinStartDesktop(HAB hab, int* argc, char** argv, const ResourceTable* resources);
// Runs Qt's event loop until WM_QUIT is taken from the queue; returns FALSE then, as WinGetMsg.
BOOL WinRunDesktop(HAB hab);
// Dispatches every posted message waiting in the queue now (tests call it to settle).
void WinDrainQueue();
// After WM_QUIT has been taken, the next WinRunDesktop would return at once; tests that close
// one main window and open another start anew with this.
void WinResetQuit();

// ---- Resources -----------------------------------------------------------------------------
// Copies the string (cut to max - 1 characters) and returns its length; 0 and an empty text
// when the table holds no string with this id.
LONG WinLoadString(HAB hab, HMODULE module, USHORT id, LONG max, char* buffer);
const DialogTemplate* WinFindDialogTemplate(USHORT id);
HPOINTER WinLoadPointer(HWND desktop, HMODULE module, USHORT id);

// ---- Dialogs -------------------------------------------------------------------------------
// Creates the dialog from its template (hidden until WM_INITDLG has run, then visible when the
// template says so), sends WM_INITDLG(focus window, createParams) to the procedure and returns
// it. The owner's lower-left corner is the origin of the template's position (the desktop's
// for HWND_DESKTOP).
HWND WinLoadDlg(HWND parent, HWND owner, PFNWP procedure, HMODULE module, USHORT id,
                void* createParams);
// Runs a loaded dialog modally until WinDismissDlg; returns its result.
USHORT WinProcessDlg(HWND dialog);
// WinLoadDlg + WinProcessDlg + WinDestroyWindow.
USHORT WinDlgBox(HWND parent, HWND owner, PFNWP procedure, HMODULE module, USHORT id,
                 void* createParams);
BOOL WinDismissDlg(HWND dialog, USHORT result);
// Default dialog processing: WM_COMMAND dismisses with the command id, WM_CLOSE acts as
// DID_CANCEL, WM_INITDLG answers FALSE; everything else as WinDefWindowProc.
MRESULT WinDefDlgProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2);
HWND WinWindowFromID(HWND parent, USHORT id);
MRESULT WinSendDlgItemMsg(HWND dialog, USHORT id, ULONG message, MPARAM mp1, MPARAM mp2);
BOOL WinSetDlgItemText(HWND dialog, USHORT id, const char* text);
// Copies at most max - 1 characters; returns the length copied.
USHORT WinQueryDlgItemText(HWND dialog, USHORT id, SHORT max, char* buffer);
// Fills handles[i] with the child of id first + i, 0 where there is none; returns how many.
USHORT WinMultWindowFromIDs(HWND parent, HWND* handles, USHORT first, USHORT last);
// Converts in place between dialog units and window coordinates (calc TRUE: to window).
BOOL WinMapDlgPoints(HWND dialog, POINTL* points, ULONG count, BOOL calc);

// ---- Windows -------------------------------------------------------------------------------
// A child window of a registered class inside a desktop window (the panes): WM_CREATE is sent
// first, WM_PAINT whenever Qt paints it. Rectangle in the parent's coordinates.
HWND WinCreateChildWindow(HWND parent, const char* className, const char* text, ULONG style, LONG x,
                          LONG y, LONG cx, LONG cy, HWND owner, USHORT id);
BOOL WinSetWindowText(HWND window, const char* text);
// Returns the length copied (at most max - 1 characters).
LONG WinQueryWindowText(HWND window, LONG max, char* buffer);
BOOL WinShowWindow(HWND window, BOOL show);
BOOL WinIsWindowVisible(HWND window);
BOOL WinEnableWindow(HWND window, BOOL enable);
BOOL WinIsWindowEnabled(HWND window);
// Style bits of QWL_STYLE; WS_DISABLED and WS_VISIBLE take effect on the widget.
BOOL WinSetWindowBits(HWND window, LONG index, ULONG data, ULONG mask);
ULONG WinQueryWindowULong(HWND window, LONG index);
BOOL WinFocusChange(HWND desktop, HWND focus, USHORT flags);
BOOL WinSetFocus(HWND desktop, HWND focus);
HWND WinQueryFocus(HWND desktop);
// Position in the parent's coordinates (the desktop's for a frame: lower-left origin of the
// primary screen). For a frame, x and y are its outer lower-left corner.
BOOL WinSetWindowPos(HWND window, HWND insertBehind, LONG x, LONG y, LONG cx, LONG cy,
                     USHORT flags);
BOOL WinQueryWindowPos(HWND window, SWP* position);
// Client rectangle, origin (0, 0).
BOOL WinQueryWindowRect(HWND window, RECTL* rect);
// rect nullptr: the whole window.
BOOL WinInvalidateRect(HWND window, const RECTL* rect, BOOL includeChildren);
BOOL WinUpdateWindow(HWND window);
// Minimises (SWP_MINIMIZE) or restores (SWP_RESTORE) a frame; the frame's procedure gets
// WM_MINMAXFRAME and WM_WINDOWPOSCHANGED as on the original system.
BOOL WinMinMaxFrame(HWND frame, USHORT flags);
BOOL WinSetIcon(HWND frame, HPOINTER icon);
// A frame whose title bar a pointer could not reach on any screen (a position saved on a screen
// that is gone, or under another scale) is moved onto the nearest one, whole where it fits.
BOOL WinBringOntoScreen(HWND frame);

// ---- The system menu's stand-in ------------------------------------------------------------
// WinWindowFromID(frame, FID_SYSMENU) gives a menu window that answers MM_ITEMIDFROMPOSITION,
// MM_QUERYITEM (its one item's pull-down) and, on the pull-down, MM_INSERTITEM with a MENUITEM
// record and its text (mp2). Chosen items send WM_COMMAND(id, CMDSRC_MENU) to the frame.
// The pull-down opens from a button at the frame's top left, on a right click and with
// Alt+Space or the menu key.

// A short note in the frame's menu strip, beside the menu button (the window manager may shorten
// the title; this stays whole where it fits and is cut with an ellipsis where not). A frame
// without the menu strip has no room for one: FALSE.
BOOL WinSetFrameNote(HWND frame, const char* text);

// ---- Message boxes, alarms, task list ------------------------------------------------------
// Application modal to the owner. Buttons in the order of the style, default from
// MB_DEFBUTTONn; Esc answers MBID_CANCEL where there is a Cancel button, MBID_OK in a box with
// OK alone, else nothing. Returns MBID_* (the values of the message-box results). caption
// nullptr: the system's default caption, "Error"; "" gives an empty caption.
USHORT WinMessageBox(HWND parent, HWND owner, const char* text, const char* caption,
                     USHORT windowId, ULONG style);
BOOL WinAlarm(HWND desktop, USHORT style);
// Counts of WinAlarm calls by style (WA_WARNING, WA_NOTE, WA_ERROR), for tests.
ULONG WinQueryAlarmCount(USHORT style);
// The title becomes the frame's icon text and the application's display name.
HSWITCH WinAddSwitchEntry(const SWCNTRL* entry);

// ---- Profile -------------------------------------------------------------------------------
// An INI file, trelvan.ini in $XDG_CONFIG_HOME/trelvan/ (~/.config/trelvan/ without it),
// one section per application name, values as text. Unreadable or malformed values read as
// the default.
SHORT WinQueryProfileInt(HAB hab, const char* application, const char* key, SHORT defaultValue);
USHORT WinQueryProfileString(HAB hab, const char* application, const char* key,
                             const char* defaultValue, char* buffer, USHORT size);
// Writes the whole file anew beside the old one and renames it over (never half-written).
// value nullptr deletes the key.
BOOL WinWriteProfileString(HAB hab, const char* application, const char* key, const char* value);
// Tests point the profile somewhere else; nullptr: back to the XDG location.
void WinSetProfilePath(const char* path);

// ---- Painting ------------------------------------------------------------------------------
// Inside WM_PAINT only. Coordinates are the window's, lower-left origin; an update rectangle
// in rect when not nullptr.
HPS WinBeginPaint(HWND window, HPS ps, RECTL* update);
BOOL WinEndPaint(HPS ps);
BOOL WinFillRect(HPS ps, const RECTL* rect, COLOR color);
BOOL GpiMove(HPS ps, const POINTL* point);
// A line from the current position to point, both ends included; point becomes current.
BOOL GpiLine(HPS ps, const POINTL* point);
// A box from the current position to point, both corners included.
BOOL GpiBox(HPS ps, LONG control, const POINTL* corner, LONG hRound, LONG vRound);
BOOL GpiSetColor(HPS ps, COLOR color);
// count -1: up to the NUL. DT_TOP/DT_VCENTER/DT_BOTTOM and DT_LEFT/DT_CENTER/DT_RIGHT place
// one line in the rectangle; DT_TEXTATTRS draws in the presentation space's colour without a
// background; DT_MNEMONIC turns ~x into an underlined x. Returns the characters drawn.
LONG WinDrawText(HPS ps, LONG count, const char* text, RECTL* rect, COLOR foreground,
                 COLOR background, USHORT flags);
// The RGB of a system colour (SYSCLR_*), for tests of painted pixels.
ULONG WinQuerySysColor(HWND desktop, COLOR color, LONG reserved);

// ---- Accessibility -------------------------------------------------------------------------
// What a screen reader is told of a painted window (a child of WinCreateChildWindow): its name
// (the text it shows) and description; with maximum above 0 it is a bar whose value is current
// of 0..maximum. Assistive technologies are told of every change.
BOOL WinSetAccessibleText(HWND window, const char* name, const char* description, LONG current,
                          LONG maximum);

// ---- Qt access (for tests and for the few places that need the widget) ---------------------
class QWidget;
QWidget* WinQueryWidget(HWND window);
HWND WinQueryHwnd(const QWidget* widget);
