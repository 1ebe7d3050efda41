// What the tools we check our FATs with (dosfstools, mtools) say about an image.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/tools.h"

namespace fattest {

struct ToolRun {
  int status = -1;     // exit status; -1 when it could not be started
  std::string output;  // stdout and stderr together
};

// Runs a checker (support/process.h's RunTool); mtools is told not to second-guess image
// geometry, and every tool speaks plain C.
ToolRun RunChecker(const std::vector<std::string>& argv);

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
