// Path handling of the file dialog: combining what the user typed or picked with the shown
// directory, resolving it to a full path, and splitting that into a directory and a final
// component. Paths are POSIX paths; "~" and "~/..." name the home folder the way a drive
// prefix names a drive. Every result is 0 or an error number; limit is the longest path the
// system allows, with its zero (DosQSysInfo), and every text must fit into limit bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/os2types.h"

namespace filedlg {

enum class NameKind { Directory, File };

// The longest path the system allows, in bytes with its zero.
USHORT PathLimit();

// An empty text gives the shown directory; an absolute text or one that starts at the home
// folder stands for itself; anything else is taken relative to the shown directory.
// ERROR_BUFFER_OVERFLOW when the result has more than limit - 1 characters.
USHORT CombineName(std::string_view text, std::string_view shownDirectory, USHORT limit,
                   std::string* work);

// Gives the full, normalised path of name (relative names count from the current directory;
// an empty name is the current directory) and whether it is a directory or a file (which need
// not exist). The directory holding the final component must exist: else
// ERROR_PATH_NOT_FOUND, as for ".." above the root. ERROR_INVALID_DRIVE when "~" is used and
// no home folder is known; ERROR_BUFFER_OVERFLOW when the full path has more than limit - 2
// characters.
USHORT ResolveName(std::string_view name, USHORT limit, std::string* full, NameKind* kind);

// Resolves name into work; a directory gives directory = work and pattern "*", a file its
// directory (the root keeps its slash) and its final component. ERROR_BUFFER_OVERFLOW when the
// directory has more than limit - 3 characters.
USHORT SplitName(std::string_view name, USHORT limit, std::string* work, std::string* directory,
                 std::string* pattern);

// Resolves work in place and appends a slash (unless it ends in one) and pattern;
// *patternStart is where the pattern begins. ERROR_BUFFER_OVERFLOW when the whole does not
// fit. kind, when given, receives what work named.
USHORT ResolveAndAppend(std::string* work, std::string_view pattern, USHORT limit,
                        std::size_t* patternStart, NameKind* kind = nullptr);

// Joins a directory and a name with one slash.
std::string JoinPath(std::string_view directory, std::string_view name);

}  // namespace filedlg
