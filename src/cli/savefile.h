// Small files the rescue and archive commands write beside the images: whole, through a
// temporary file that replaces the old one only once complete.
#pragma once

#include <span>
#include <string>

#include "platform/os2types.h"

USHORT SaveFileWhole(const std::string& path, std::span<const BYTE> bytes);
USHORT SaveTextWhole(const std::string& path, const std::string& text);
// Appends one line and flushes it to storage: a catalog keeps every line written before a crash.
USHORT AppendLine(const std::string& path, const std::string& line);
// The whole of a regular file of at most limit bytes; false with the reason in *why (a FIFO,
// a device or a folder is refused without waiting on it).
bool ReadRegularFile(const std::string& path, size_t limit, std::string* text, std::string* why);
// The same with a limit of 64 MiB and no reason.
bool ReadWholeFile(const std::string& path, std::string* text);
// What keeps bytes from being saved as path (no folder, a file where the folder should be, a
// folder, a pipe, a device or a read-only file under the name, a folder that cannot be written or
// has no room);
// "" when nothing does. Tried for real with a temporary file of that size.
std::string DestinationProblem(const std::string& path, size_t bytes);
// The same for files saved into folder.
std::string FolderProblem(const std::string& folder, size_t bytes);
// The largest raw image saved (a 1.44M diskette).
inline constexpr size_t kLargestImageBytes = 1474560;
bool FileExists(const std::string& path);
