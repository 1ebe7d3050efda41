// What tests of every folder share: running programs and outside tools (support/process.h),
// temporary folders, file bytes and the corpus of third-party images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"

// A fresh folder under $TMPDIR, removed with its contents at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// The folder of third-party diskette images beside the project, or "" when it is absent.
std::string CorpusDir();
