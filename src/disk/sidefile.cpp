/*
 * Loads and stores a small file in one piece, treating a missing file and empty text as the same
 * state.
 */
#include "disk/sidefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/replace.h"

bool ReadSideFile(const std::string& path, std::string* text, std::string* error) {
  text->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, n);
  // fread returns 0 both at the end and on an error, so the stream is asked before it is closed.
  // After a failure the text may hold the part already read.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) *error = path + ": could not be read";
  return !failed;
}

bool SaveSideFile(const std::string& path, const std::string& text, std::string* error) {
  if (text.empty()) {
    // A file that is already gone counts as removed.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (const int failure = ReplaceFileWith(path, text)) {
    *error = path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}
