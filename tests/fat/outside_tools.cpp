#include "outside_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace fattest {

std::string FindTool(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

ToolRun RunTool(const std::vector<std::string>& argv) {
  ToolRun run;
  const std::string path = FindTool(argv.at(0));
  if (path.empty()) return run;
  int out[2];
  if (pipe(out) != 0) return run;

  std::vector<std::string> env{"MTOOLS_SKIP_CHECK=1", "LC_ALL=C"};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
      run.output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  return run;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/trelvan-fat-XXXXXX";
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::set<unsigned> ClustersOf(const std::string& image, const std::vector<std::string>& names) {
  std::vector<std::string> argv{"mshowfat", "-i", image};
  for (const auto& n : names) argv.push_back("::" + n);
  const ToolRun run = RunTool(argv);
  std::set<unsigned> clusters;
  static const std::regex range("<([0-9]+)(-([0-9]+))?>");
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), range), end; it != end; ++it) {
    const unsigned first = static_cast<unsigned>(std::stoul((*it)[1]));
    const unsigned last = (*it)[3].matched ? static_cast<unsigned>(std::stoul((*it)[3])) : first;
    for (unsigned n = first; n <= last; ++n) clusters.insert(n);
  }
  return clusters;
}

FsckReport CheckWithFsck(const std::string& image) {
  const ToolRun run = RunTool({"fsck.fat", "-n", image});
  FsckReport report;
  report.status = run.status;
  report.output = run.output;
  static const std::regex summary("([0-9]+) files, ([0-9]+)/([0-9]+) clusters");
  std::smatch m;
  if (std::regex_search(run.output, m, summary)) {
    report.files = static_cast<unsigned>(std::stoul(m[1]));
    report.usedClusters = static_cast<unsigned>(std::stoul(m[2]));
    report.clusters = static_cast<unsigned>(std::stoul(m[3]));
  }
  return report;
}

}  // namespace fattest
