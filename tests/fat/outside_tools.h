// Running the tools we check our FATs with (dosfstools, mtools), in a folder of their own.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace fattest {

struct ToolRun {
  int status = -1;     // exit status; -1 when it could not be started
  std::string output;  // stdout and stderr together
};

// Looks the tool up on PATH and in the sbin folders, where dosfstools lives.
std::string FindTool(const std::string& name);
// Runs argv without a shell; mtools is told not to second-guess image geometry.
ToolRun RunTool(const std::vector<std::string>& argv);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Clusters of each named file or folder as mshowfat lists them ("<2-7> <9>").
std::set<unsigned> ClustersOf(const std::string& image, const std::vector<std::string>& names);

// What fsck.fat -n says: exit status, files and used clusters from its summary line.
struct FsckReport {
  int status = -1;
  unsigned files = 0, usedClusters = 0, clusters = 0;
  std::string output;
};
FsckReport CheckWithFsck(const std::string& image);

}  // namespace fattest
