// Running outside tools (dosfstools, mtools) from tests, temporary folders and file bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs argv[0] found on PATH, without a shell; returns its exit status (-1 when it could not
// be started). stdout and stderr go to *output when given.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);
bool HaveTool(const std::string& name);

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
