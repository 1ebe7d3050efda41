#include "disk/sidefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) *error = path + ": could not be read";
  return !failed;
}
