// The small text files a virtual diskette keeps beside its image (the fault plan, the sector
// order): read whole, a missing one read as empty; written whole, an empty one removed.
#pragma once

#include <string>

// False, with the path and the system's reason in error, when the file exists but cannot be read.
bool ReadSideFile(const std::string& path, std::string* text, std::string* error);
// Replaces the file whole (the one atomic replacement); empty text removes it. False, with the
// path and the system's reason in error, when that fails.
bool SaveSideFile(const std::string& path, const std::string& text, std::string* error);
