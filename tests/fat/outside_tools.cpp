/*
 * Runs the outside tools and turns their printed text into numbers the tests can compare. Both
 * parsers go through RunChecker, whose plain C locale keeps the wording they match stable.
 */
#include "outside_tools.h"

#include <regex>

namespace fattest {

ToolRun RunChecker(const std::vector<std::string>& argv) {
  ToolRun run;
  run.status = RunTool(argv, &run.output, {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C"});
  return run;
}

// Returns the union over the names, so it does not tell which file owns a cluster. If the output
// holds no ranges the set is empty.
std::set<unsigned> ClustersOf(const std::string& image, const std::vector<std::string>& names) {
  std::vector<std::string> argv{"mshowfat", "-i", image};
  for (const auto& n : names) argv.push_back("::" + n);
  const ToolRun run = RunChecker(argv);
  std::set<unsigned> clusters;
  static const std::regex range("<([0-9]+)(-([0-9]+))?>");
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), range), end; it != end; ++it) {
    const unsigned first = static_cast<unsigned>(std::stoul((*it)[1]));
    // A single cluster such as <9> has no third group and counts as the range 9 to 9.
    const unsigned last = (*it)[3].matched ? static_cast<unsigned>(std::stoul((*it)[3])) : first;
    for (unsigned n = first; n <= last; ++n) clusters.insert(n);
  }
  return clusters;
}

FsckReport CheckWithFsck(const std::string& image) {
  const ToolRun run = RunChecker({"fsck.fat", "-n", image});
  FsckReport report;
  report.status = run.status;
  report.output = run.output;
  static const std::regex summary("([0-9]+) files, ([0-9]+)/([0-9]+) clusters");
  std::smatch m;
  // Without a summary line the counts stay 0, and the status and output tell why.
  if (std::regex_search(run.output, m, summary)) {
    report.files = static_cast<unsigned>(std::stoul(m[1]));
    report.usedClusters = static_cast<unsigned>(std::stoul(m[2]));
    report.clusters = static_cast<unsigned>(std::stoul(m[3]));
  }
  return report;
}

}  // namespace fattest
