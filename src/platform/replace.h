// Replacing a file whole, the one way the program does it: a temporary file of a unique name
// in the target's folder, written and flushed to storage, renamed over the target, and the
// folder flushed so that the rename survives a crash. A temporary that is still there when the
// process ends (a signal, a second Ctrl-C, an exit in the middle) is removed by the exit list.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Prefix of the temporary files' names; no finished file is ever left under such a name.
inline constexpr char kTemporaryPrefix[] = ".trelvan-save-";

std::string FolderOfPath(const std::string& path);
// A symbolic link stays a link: the file it points to is the one replaced.
std::string ReplacedPathOf(const std::string& target);

// A fresh name for a temporary beside the target, already noted for removal at the end of the
// process (so that no moment exists where the file is there and not noted). The caller creates
// it without replacing anything (O_EXCL or the like), then ends it with CommitTemporary or
// DiscardTemporary.
std::string NoteTemporaryFor(const std::string& target);
// Renames the (flushed, closed) temporary over the target and flushes the folder; 0 or errno.
// On failure the temporary is removed. Either way it is no longer noted.
int CommitTemporary(const std::string& temporary, const std::string& target);
void DiscardTemporary(const std::string& temporary);
// For a name that could not be created: no longer noted, and nothing removed.
void ForgetTemporary(const std::string& temporary);

// The whole replacement for a file written by fill (0 or errno, the data flushed by the
// helper). A new file gets newMode (less the umask), an existing one keeps its mode.
int ReplaceFile(const std::string& target, const std::function<bool(int fd)>& fill,
                unsigned newMode = 0644);
int ReplaceFileWith(const std::string& target, std::string_view bytes, unsigned newMode = 0644);
