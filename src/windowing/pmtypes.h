// Values and records of the window layer that need no Qt: styles, control messages,
// message-box flags and results, drawing flags, window-position records and the dialog template
// format. The resources describe their dialogs with these, the Qt part builds widgets from them,
// and jobs and the command line answer questions with the message-box results.
#pragma once

#include <cstdint>
#include <span>

#include "windowing/pm.h"

using HPS = std::uintptr_t;
using HMODULE = std::uint32_t;
using HPOINTER = std::uint32_t;
using COLOR = LONG;

struct POINTL {
  LONG x, y;
};
struct RECTL {
  LONG xLeft, yBottom, xRight, yTop;  // lower-left origin; right and top exclusive
};
struct SWP {
  USHORT fs;
  SHORT cy, cx, y, x;
  HWND hwndInsertBehind;
  HWND hwnd;
};

// Window styles.
enum : ULONG {
  WS_VISIBLE = 0x80000000u,
  WS_DISABLED = 0x40000000u,
  WS_CLIPCHILDREN = 0x20000000u,
  WS_CLIPSIBLINGS = 0x10000000u,
  WS_SAVEBITS = 0x04000000u,
  WS_GROUP = 0x00010000u,
  WS_TABSTOP = 0x00020000u,
};
// Frame styles and frame controls of a dialog template.
enum : ULONG {
  FS_DLGBORDER = 0x0004,
  FCF_TITLEBAR = 0x0001,
  FCF_SYSMENU = 0x0002,
  FCF_MINBUTTON = 0x0010,
  FCF_MAXBUTTON = 0x0020,
  FCF_ICON = 0x4000,
};
// Button styles.
enum : ULONG {
  BS_PUSHBUTTON = 0,
  BS_AUTORADIOBUTTON = 4,
  BS_HELP = 0x0100,
  BS_DEFAULT = 0x0400,
};
// Static styles.
enum : ULONG { SS_TEXT = 0x0001, SS_GROUPBOX = 0x0005, SS_ICON = 0x0003 };
// Entry-field styles.
enum : ULONG { ES_AUTOSCROLL = 0x0004, ES_MARGIN = 0x0008 };
// Frame-control ids.
enum : USHORT {
  FID_SYSMENU = 0x8002,
  FID_TITLEBAR = 0x8003,
  FID_MINMAX = 0x8004,
  FID_CLIENT = 0x8008
};
// Dialog command ids.
enum : USHORT { DID_OK = 1, DID_CANCEL = 2, DID_ERROR = 0xFFFF };

// Control messages.
enum : ULONG {
  BM_CLICK = 0x0120,
  BM_QUERYCHECKINDEX = 0x0121,
  BM_QUERYHILITE = 0x0122,
  BM_SETHILITE = 0x0123,
  BM_QUERYCHECK = 0x0124,
  BM_SETCHECK = 0x0125,
  BM_SETDEFAULT = 0x0126,

  EM_QUERYCHANGED = 0x0140,
  EM_QUERYSEL = 0x0141,
  EM_SETSEL = 0x0142,
  EM_SETTEXTLIMIT = 0x0143,

  LM_QUERYITEMCOUNT = 0x0160,
  LM_INSERTITEM = 0x0161,
  LM_SETTOPINDEX = 0x0162,
  LM_DELETEITEM = 0x0163,
  LM_SELECTITEM = 0x0164,
  LM_QUERYSELECTION = 0x0165,
  LM_SETITEMTEXT = 0x0166,
  LM_QUERYITEMTEXTLENGTH = 0x0167,
  LM_QUERYITEMTEXT = 0x0168,
  LM_SETITEMHANDLE = 0x0169,
  LM_QUERYITEMHANDLE = 0x016A,
  LM_SEARCHSTRING = 0x016B,
  LM_QUERYTOPINDEX = 0x016C,
  LM_DELETEALL = 0x016E,
};
// LM_INSERTITEM positions, LM_QUERYSELECTION start, "no item" answer.
enum : SHORT {
  LIT_END = -1,
  LIT_SORTASCENDING = -2,
  LIT_SORTDESCENDING = -3,
  LIT_FIRST = -1,
  LIT_NONE = -1,
  LIT_ERROR = -3
};
// WM_CONTROL notification codes (high word of mp1; the low word is the control id).
enum : USHORT {
  LN_SELECT = 1,
  LN_SETFOCUS = 2,
  LN_KILLFOCUS = 3,
  LN_SCROLL = 4,
  LN_ENTER = 5,
  EN_SETFOCUS = 0x0001,
  EN_KILLFOCUS = 0x0002,
  EN_CHANGE = 0x0004,
  BN_CLICKED = 1,
};
// WM_COMMAND sources (low word of mp2).
enum : USHORT { CMDSRC_PUSHBUTTON = 1, CMDSRC_MENU = 2, CMDSRC_ACCELERATOR = 3, CMDSRC_OTHER = 0 };

// Message-box styles.
enum : ULONG {
  MB_OK = 0x0000,
  MB_OKCANCEL = 0x0001,
  MB_RETRYCANCEL = 0x0002,
  MB_ABORTRETRYIGNORE = 0x0003,
  MB_YESNO = 0x0004,
  MB_YESNOCANCEL = 0x0005,
  MB_CANCEL = 0x0006,
  MB_ENTER = 0x0007,
  MB_ENTERCANCEL = 0x0008,
  MB_NOICON = 0x0000,
  MB_ICONQUESTION = 0x0010,
  MB_ICONEXCLAMATION = 0x0020,
  MB_ICONASTERISK = 0x0030,
  MB_ICONHAND = 0x0040,
  MB_DEFBUTTON1 = 0x0000,
  MB_DEFBUTTON2 = 0x0100,
  MB_DEFBUTTON3 = 0x0200,
  MB_APPLMODAL = 0x0000,
  MB_MOVEABLE = 0x4000,
};
// Message-box results: what WinMessageBox returns, and the answers to a job's questions.
enum : USHORT {
  MBID_OK = 1,
  MBID_CANCEL = 2,
  MBID_ABORT = 3,
  MBID_RETRY = 4,
  MBID_IGNORE = 5,
  MBID_YES = 6,
  MBID_NO = 7,
  MBID_ENTER = 9,
  MBID_ERROR = 0xFFFF
};
// WinAlarm styles.
enum : USHORT { WA_WARNING = 0, WA_NOTE = 1, WA_ERROR = 2 };

// Window positioning.
enum : USHORT {
  SWP_SIZE = 0x0001,
  SWP_MOVE = 0x0002,
  SWP_ZORDER = 0x0004,
  SWP_SHOW = 0x0008,
  SWP_HIDE = 0x0010,
  SWP_NOREDRAW = 0x0020,
  SWP_NOADJUST = 0x0040,
  SWP_ACTIVATE = 0x0080,
  SWP_DEACTIVATE = 0x0100,
  SWP_MINIMIZE = 0x0400,
  SWP_MAXIMIZE = 0x0800,
  SWP_RESTORE = 0x1000,
};
inline constexpr LONG QWL_STYLE = -2;

// Drawing.
enum : USHORT {
  DT_LEFT = 0x0000,
  DT_QUERYEXTENT = 0x0002,
  DT_UNDERSCORE = 0x0010,
  DT_STRIKEOUT = 0x0020,
  DT_TEXTATTRS = 0x0040,
  DT_EXTERNALLEADING = 0x0080,
  DT_CENTER = 0x0100,
  DT_RIGHT = 0x0200,
  DT_TOP = 0x0000,
  DT_VCENTER = 0x0400,
  DT_BOTTOM = 0x0800,
  DT_HALFTONE = 0x1000,
  DT_MNEMONIC = 0x2000,
  DT_WORDBREAK = 0x4000,
  DT_ERASERECT = 0x8000,
};
enum : LONG { DRO_FILL = 1, DRO_OUTLINE = 2, DRO_OUTLINEFILL = 3 };
enum : LONG {
  CLR_DEFAULT = -3,
  CLR_BACKGROUND = 0,
  CLR_BLACK = -1,
  CLR_WHITE = -2,
  CLR_NEUTRAL = -255,
  SYSCLR_WINDOW = -15,
  SYSCLR_WINDOWTEXT = -7,
  SYSCLR_DIALOGBACKGROUND = -34,
};

// Menu item styles (the stand-in for the system menu).
enum : USHORT { MIS_TEXT = 0x0001, MIS_SEPARATOR = 0x0004 };
inline constexpr SHORT MIT_END = -1;
struct MENUITEM {
  SHORT iPosition;
  USHORT afStyle;
  USHORT afAttribute;
  USHORT id;
  HWND hwndSubMenu;
  ULONG hItem;
};
enum : ULONG {
  MM_INSERTITEM = 0x0180,
  MM_QUERYITEM = 0x0182,
  MM_ITEMIDFROMPOSITION = 0x0190,
  MM_QUERYITEMCOUNT = 0x0184
};

// Task list.
enum : USHORT { SWL_INVISIBLE = 1, SWL_JUMPABLE = 2, SWL_VISIBLE = 4 };
inline constexpr int MAXNAMEL = 60;
struct SWCNTRL {
  HWND hwnd;
  HWND hwndIcon;
  ULONG hprog;
  USHORT idProcess;
  USHORT idSession;
  USHORT uchVisibility;
  USHORT fbJump;
  char szSwtitle[MAXNAMEL + 1];
};
using HSWITCH = ULONG;

// ---- Dialog templates ----------------------------------------------------------------------
// Positions and sizes in dialog units, origin at the lower-left corner of the parent (the
// dialog itself for its controls, the owner for the dialog).
enum class ControlClass : std::uint8_t {
  Static,
  GroupBox,
  Icon,
  PushButton,
  AutoRadioButton,
  EntryField,
  ListBox,
};
struct ControlTemplate {
  ControlClass kind;
  SHORT id;  // -1 where the control has none
  const char* text;
  SHORT x, y, cx, cy;  // cx, cy 0 for an icon: its natural size
  ULONG style;         // WS_*, BS_*, ES_*, DT_* (statics) as the class takes them
};
struct DialogTemplate {
  USHORT id;
  const char* title;  // nullptr: no title bar text
  SHORT x, y, cx, cy;
  ULONG style;          // WS_* and FS_*
  ULONG frameControls;  // FCF_*
  std::span<const ControlTemplate> controls;
};
struct StringResource {
  USHORT id;
  const char* text;
};
// The program's icon as a few filled shapes on a 32 x 32 grid (origin top left), so that the
// layer can paint it at any size without an image decoder.
struct IconShape {
  enum class Kind : std::uint8_t { Rect, Ellipse } kind;
  std::uint8_t x, y, cx, cy;
  ULONG rgb;  // 0xRRGGBB
};
// What a program hands to the window layer once at start: its strings, its dialogs and its
// icon (pointer resource 1).
struct ResourceTable {
  std::span<const StringResource> strings;
  std::span<const DialogTemplate> dialogs;
  std::span<const IconShape> icon;
};
