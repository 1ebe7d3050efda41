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
// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* text);
bool FileExists(const std::string& path);
