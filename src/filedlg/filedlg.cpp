#include "filedlg/filedlg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filedlg/errors.h"
#include "filedlg/lists.h"
#include "filedlg/paths.h"
#include "filedlg/places.h"
#include "filedlg/search.h"
#include "windowing/qt/pmwin.h"
#include "windowing/stringids.h"

USHORT FileDialogCancelled = 0;

namespace {

using namespace filedlg;

enum : USHORT {
  DLG_FILE = 116,
  ID_DIRECTORY_TEXT = 110,
  ID_NAME = 111,
  ID_DIRECTORY_LIST = 112,
  ID_FILE_LIST = 113,
  ID_HELP = 116,
};
// Our own message: report, once the dialog is on the screen, what its start found missing.
constexpr ULONG WM_SHOW_START_ERROR = WM_USER + 0x20;
// Our own message: the images of an archive, listed away from the GUI thread, are there.
constexpr ULONG WM_ARCHIVE_LISTED = WM_USER + 0x21;
constexpr std::size_t kTitleShown = 60;
constexpr LONG kTitleRoom = 80;

// An archive's listing, shared by the dialog and the thread that makes it; the thread keeps it
// alive should the dialog end first.
struct Listing {
  std::mutex lock;
  std::string path;
  std::vector<std::string> images;
};

struct DialogState {
  char* name = nullptr;
  USHORT size = 0;
  const char* title = nullptr;
  HWND hwnd = NULLHANDLE;
  USHORT limit = 0;
  std::string shownDirectory;  // D
  std::string pattern;         // P
  std::vector<Place> places;   // noted once, when the dialog starts
  std::vector<DirectoryItem> directoryItems;
  std::vector<std::string> fileNames;
  bool ended = false;                // dismissed; the modal loop may not have returned yet
  bool offersArchiveImages = false;  // the read dialog
  std::string archive;               // the archive whose images the file list shows
  std::shared_ptr<Listing> listing;  // while the lister runs
};

DialogState* active = nullptr;
bool nextOffersArchiveImages = false;

constexpr const char* kHelpText =
    "Type a file name, a path or a pattern such as *.img and press OK, or double-click a folder "
    "on the left and a file on the right. A folder or a pattern shows its files; [/] is the "
    "root folder, [~] your home folder. A zip that holds several images lists them on the "
    "right: choose one of them.";
ArchiveImageLister archiveLister = nullptr;
std::string chosenMember;

MRESULT Send(HWND dialog, USHORT id, ULONG message, MPARAM mp1 = 0, MPARAM mp2 = 0) {
  return WinSendDlgItemMsg(dialog, id, message, mp1, mp2);
}

std::string EntryText(const DialogState& s) {
  std::string text(s.limit, '\0');
  USHORT length = WinQueryDlgItemText(
      s.hwnd, ID_NAME, static_cast<SHORT>(std::min<int>(s.limit, 0x7FFF)), text.data());
  text.resize(length);
  return text;
}

SHORT Selection(HWND dialog, USHORT list) {
  return static_cast<SHORT>(SHORT1FROMMP(
      Send(dialog, list, LM_QUERYSELECTION, MPFROMSHORT(static_cast<USHORT>(LIT_FIRST)))));
}

void ClearSelection(HWND dialog, USHORT list) {
  Send(dialog, list, LM_SELECTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_NONE)), 0);
}

void FillList(HWND dialog, USHORT list, const std::vector<std::string>& texts) {
  Send(dialog, list, LM_DELETEALL);
  for (const std::string& text : texts)
    Send(dialog, list, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
         MPFROMP(text.c_str()));
}

// The dialog for saving (its widening search) takes a new name in any folder we may write to,
// an empty one too, where the widened search finds nothing.
bool NewNameWelcome(const std::string& path) {
  return FileSearch() == WideningFileSearch && NameFreeInWritableFolder(path.c_str());
}

// Fills both lists for D and P; returns the error the file list has to report, or 0.
void FillDirectoryList(DialogState& s) {
  s.directoryItems = DirectoryListItems(s.shownDirectory, s.places);
  std::vector<std::string> texts;
  for (const DirectoryItem& item : s.directoryItems) texts.push_back(item.text);
  FillList(s.hwnd, ID_DIRECTORY_LIST, texts);
}

USHORT Refresh(DialogState& s) {
  FillDirectoryList(s);

  FileListItems files = FileListFor(s.shownDirectory, s.pattern);
  s.fileNames = std::move(files.names);
  FillList(s.hwnd, ID_FILE_LIST, s.fileNames);

  WinSetDlgItemText(s.hwnd, ID_DIRECTORY_TEXT, s.shownDirectory.c_str());
  WinSetDlgItemText(s.hwnd, ID_NAME, s.pattern.c_str());
  // A folder that may not be read would otherwise just look empty.
  if (files.firstResult == ERROR_ACCESS_DENIED) return ERROR_ACCESS_DENIED;
  const std::string searched = JoinPath(s.shownDirectory, s.pattern);
  const bool plainName = !HasWildcard(searched.c_str());
  if (files.firstResult == NO_ERROR || !plainName || NewNameWelcome(searched)) return NO_ERROR;
  return ERROR_FILE_NOT_FOUND;
}

void RefreshAndReport(DialogState& s) {
  if (USHORT rc = Refresh(s)) ShowFileDialogError(s.hwnd, rc, nullptr);
}

// Ends the dialog with path as the choice.
void End(DialogState& s, USHORT result) {
  s.ended = true;
  WinDismissDlg(s.hwnd, result);
}

// An archive of several images: its images take the file list's place, and the choice is made
// among them.
void ShowArchiveImages(DialogState& s, const std::string& path, std::vector<std::string> images) {
  s.archive = path;
  // A path typed from another folder: the folders beside the images must be the archive's.
  FillDirectoryList(s);
  s.fileNames = std::move(images);
  FillList(s.hwnd, ID_FILE_LIST, s.fileNames);
  WinSetDlgItemText(s.hwnd, ID_DIRECTORY_TEXT, path.c_str());
  WinSetDlgItemText(s.hwnd, ID_NAME, "");
}

// Lists the file as an archive on a thread of its own (a decoder may take seconds), which posts
// WM_ARCHIVE_LISTED; false when the dialog offers no archive's images.
bool StartListing(DialogState& s, const std::string& path) {
  if (!s.offersArchiveImages || archiveLister == nullptr || !s.archive.empty()) return false;
  auto listing = std::make_shared<Listing>();
  listing->path = path;
  s.listing = listing;
  std::thread([listing, lister = archiveLister, dialog = s.hwnd] {
    std::vector<std::string> images = lister(listing->path);
    {
      std::lock_guard guard(listing->lock);
      listing->images = std::move(images);
    }
    WinPostMsg(dialog, WM_ARCHIVE_LISTED, 0, 0);
  }).detach();
  return true;
}

void ChooseArchiveImage(DialogState& s, const std::string& image) {
  if (s.archive.size() >= s.size) {
    End(s, ERROR_BUFFER_OVERFLOW);
    return;
  }
  std::memcpy(s.name, s.archive.c_str(), s.archive.size() + 1);
  chosenMember = image;
  End(s, NO_ERROR);
}

// The entry names one of the archive's images: that is the choice. Anything else leaves the
// archive and is taken as the dialog always takes it.
bool OkInArchive(DialogState& s) {
  if (s.archive.empty()) return false;
  const std::string text = EntryText(s);
  for (const std::string& image : s.fileNames) {
    if (image == text) {
      ChooseArchiveImage(s, image);
      return true;
    }
  }
  s.archive.clear();
  return false;
}

// Ends the dialog with path as the choice.
void ChooseFile(DialogState& s, const std::string& path) {
  if (path.size() >= s.size) {
    End(s, ERROR_BUFFER_OVERFLOW);  // refused, never cut
    return;
  }
  std::memcpy(s.name, path.c_str(), path.size() + 1);
  End(s, NO_ERROR);
}

// The choice of path: an archive of several images is opened first. While one is being listed,
// other choices wait for it.
void Choose(DialogState& s, const std::string& path) {
  if (s.listing) return;
  if (!StartListing(s, path)) ChooseFile(s, path);
}

void ArchiveListed(DialogState& s) {
  if (!s.listing) return;
  std::shared_ptr<Listing> listing = std::move(s.listing);
  std::vector<std::string> images;
  {
    std::lock_guard guard(listing->lock);
    images = std::move(listing->images);
  }
  if (images.size() >= 2) {
    ShowArchiveImages(s, listing->path, std::move(images));
  } else {
    ChooseFile(s, listing->path);
  }
}

// Where the dialog starts: the initial name, else (its folder is gone) the current folder, else
// the home folder, else the root, so that the user can always choose a file.
void SplitInitialName(DialogState& s) {
  std::string work;
  std::vector<std::string> candidates{std::string(s.name, strnlen(s.name, s.size)), ""};
  if (std::string home = HomeDirectory(); !home.empty()) candidates.push_back(home);
  candidates.push_back("/");
  for (const std::string& name : candidates) {
    if (SplitName(name, s.limit, &work, &s.shownDirectory, &s.pattern) == NO_ERROR) return;
  }
  // assign(1, c): gcc 12 at -O3 misreads the overlap of assigning a literal (-Wrestrict).
  s.shownDirectory.assign(1, '/');
  s.pattern.assign(1, '*');
}

MRESULT Start(HWND dialog, DialogState& s) {
  s.hwnd = dialog;
  s.limit = PathLimit();
  s.places = CurrentPlaces();
  WinShowWindow(WinWindowFromID(dialog, ID_HELP), TRUE_);
  std::string title = s.title ? s.title : "";
  WinSetWindowText(dialog, title.substr(0, kTitleShown).c_str());
  Send(dialog, ID_NAME, EM_SETTEXTLIMIT, MPFROMSHORT(static_cast<USHORT>(s.limit - 1)));
  SplitInitialName(s);
  if (USHORT rc = Refresh(s)) WinPostMsg(dialog, WM_SHOW_START_ERROR, MPFROMSHORT(rc), 0);
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(dialog, ID_NAME));
  Send(dialog, ID_NAME, EM_SETSEL, MPFROM2SHORT(0, static_cast<USHORT>(s.limit)));
  return TRUE_;  // the focus is set
}

void Ok(DialogState& s) {
  if (OkInArchive(s)) return;
  std::string work;
  if (USHORT rc = CombineName(EntryText(s), s.shownDirectory, s.limit, &work)) {
    ShowFileDialogError(s.hwnd, rc, nullptr);
    return;
  }
  std::string full, directory, pattern;
  if (USHORT rc = SplitName(work, s.limit, &full, &directory, &pattern)) {
    ShowFileDialogError(s.hwnd, rc, work.c_str());
    return;
  }
  s.shownDirectory = directory;
  s.pattern = pattern;
  if (HasWildcard(pattern.c_str())) {  // a directory gives the pattern *
    RefreshAndReport(s);
    return;
  }
  HDIR handle = HDIR_CREATE;
  USHORT count = 1, attribute = 0;
  USHORT rc = FileSearch()(0, full.c_str(), &handle, FILE_SEARCH_ATTRIBUTE, nullptr, 0, &count,
                           &attribute, 0);
  if (rc != NO_ERROR) {
    if (NewNameWelcome(full)) {
      Choose(s, full);
    } else {
      ShowFileDialogError(s.hwnd, ERROR_FILE_NOT_FOUND, full.c_str());
    }
    return;
  }
  DosFindClose(handle);
  // The wider search accepts any name in a folder with files; a pipe or a device of that name
  // is still no image file (opening a pipe would hang the job).
  if (DosQFileMode(full.c_str(), &attribute, 0) == NO_ERROR && (attribute & FILE_SYSTEM)) {
    ShowFileDialogError(s.hwnd, ERROR_FILE_NOT_FOUND, full.c_str());
    return;
  }
  Choose(s, full);
}

void DirectoryListEvent(DialogState& s, USHORT code) {
  s.archive.clear();
  SHORT index = Selection(s.hwnd, ID_DIRECTORY_LIST);
  if (index < 0 || static_cast<std::size_t>(index) >= s.directoryItems.size()) return;
  ClearSelection(s.hwnd, ID_FILE_LIST);
  std::string work;
  if (USHORT rc = CombineName(s.directoryItems[index].name, s.shownDirectory, s.limit, &work)) {
    ShowFileDialogError(s.hwnd, rc, nullptr);
    return;
  }
  if (code == LN_SELECT && !HasWildcard(s.pattern.c_str())) s.pattern.assign(1, '*');
  const std::string named = work;
  std::size_t patternStart = 0;
  NameKind kind = NameKind::File;
  if (USHORT rc = ResolveAndAppend(&work, s.pattern, s.limit, &patternStart, &kind)) {
    ShowFileDialogError(s.hwnd, rc, named.c_str());
    return;
  }
  if (code == LN_SELECT) {
    WinSetDlgItemText(s.hwnd, ID_NAME, work.c_str());
    return;
  }
  // A folder removed since the list was filled: say so rather than show an empty one.
  if (kind != NameKind::Directory) {
    ShowFileDialogError(s.hwnd, ERROR_PATH_NOT_FOUND, named.c_str());
    return;
  }
  s.shownDirectory = patternStart > 1 ? work.substr(0, patternStart - 1) : "/";
  RefreshAndReport(s);
}

void FileListEvent(DialogState& s, USHORT code) {
  SHORT index = Selection(s.hwnd, ID_FILE_LIST);
  if (index < 0 || static_cast<std::size_t>(index) >= s.fileNames.size()) return;
  const std::string& name = s.fileNames[index];
  if (code == LN_SELECT) {
    WinSetDlgItemText(s.hwnd, ID_NAME, name.c_str());
    ClearSelection(s.hwnd, ID_DIRECTORY_LIST);
    return;
  }
  if (!s.archive.empty()) return ChooseArchiveImage(s, name);
  std::string found(s.limit, '\0');
  if (USHORT rc = DosSearchPath(s.shownDirectory.c_str(), name.c_str(), found.data(), s.limit)) {
    ShowFileDialogError(s.hwnd, rc, s.shownDirectory.c_str());
    return;
  }
  found.resize(std::strlen(found.c_str()));
  Choose(s, found);
}

MRESULT FileDialogProc(HWND dialog, ULONG message, MPARAM mp1, MPARAM mp2) {
  if (message == WM_INITDLG) {
    active = PVOIDFROMMP<DialogState>(mp2);
    return Start(dialog, *active);
  }
  if (!active || active->hwnd != dialog || active->ended)
    return WinDefDlgProc(dialog, message, mp1, mp2);
  DialogState& s = *active;
  switch (message) {
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
          Ok(s);
          return 0;
        case DID_CANCEL:
          End(s, FILE_DIALOG_CANCELLED);
          return 0;
        default:
          break;
      }
      break;
    case WM_CONTROL: {
      const USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      if (code != LN_SELECT && code != LN_ENTER) break;
      if (id == ID_DIRECTORY_LIST) DirectoryListEvent(s, code);
      if (id == ID_FILE_LIST) FileListEvent(s, code);
      return 0;
    }
    case WM_SHOW_START_ERROR:
      ShowFileDialogError(dialog, SHORT1FROMMP(mp1), nullptr);
      return 0;
    case WM_HELP:
      WinMessageBox(HWND_DESKTOP, dialog, kHelpText, "Help", 0, MB_OK | MB_ICONASTERISK);
      return 0;
    case WM_ARCHIVE_LISTED:
      ArchiveListed(s);
      return 0;
    default:
      break;
  }
  return WinDefDlgProc(dialog, message, mp1, mp2);
}

USHORT ChooseImage(HWND owner, char* name, USHORT size, USHORT titleId) {
  FileDialogCancelled = 0;
  char title[kTitleRoom] = {};
  WinLoadString(0, 0, titleId, kTitleRoom, title);
  if (RunFileDialog(owner, name, size, title) != NO_ERROR) FileDialogCancelled = 1;
  return 0;
}

}  // namespace

USHORT RunFileDialog(HWND owner, char* name, USHORT size, const char* title) {
  if (!name || size == 0) return ERROR_INVALID_PARAMETER;
  DialogState state;
  state.name = name;
  state.size = size;
  state.title = title;
  state.offersArchiveImages = nextOffersArchiveImages;
  nextOffersArchiveImages = false;
  chosenMember.clear();
  DialogState* outer = active;
  USHORT result = WinDlgBox(HWND_DESKTOP, owner, FileDialogProc, 0, DLG_FILE, &state);
  active = outer;
  return result;
}

USHORT ChooseImageToRead(HWND owner, char* name, USHORT size) {
  nextOffersArchiveImages = true;
  return ChooseImage(owner, name, size, STR_FILE_DIALOG_READ_TITLE);
}

void InstallArchiveImageLister(ArchiveImageLister lister) {
  archiveLister = lister;
}

const std::string& ChosenArchiveMember() {
  return chosenMember;
}

USHORT ChooseImageToWrite(HWND owner, char* name, USHORT size) {
  InstallFileSearches(nullptr, WideningFileSearch);
  USHORT rc = ChooseImage(owner, name, size, STR_FILE_DIALOG_WRITE_TITLE);
  InstallFileSearches(nullptr, nullptr);
  return rc;
}

bool ArchiveListingPending() {
  return active && !active->ended && active->listing;
}

HWND ActiveFileDialog() {
  return active && !active->ended ? active->hwnd : NULLHANDLE;
}
