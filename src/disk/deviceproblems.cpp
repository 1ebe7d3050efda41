/*
 * Reports each problem text once, either on standard error or in a list that TakeDeviceProblems
 * empties. One record behind one mutex serves both ways, and KeepDeviceProblems switches between
 * them.
 */
#include "disk/deviceproblems.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace {

struct Problems {
  std::mutex mutex;
  std::string teller = "trelvan";
  bool keeping = false;
  std::set<std::string> toldOnStderr;
  std::set<std::string> keptThisJob;
  std::vector<std::string> untaken;
};

Problems& All() {
  static Problems problems;
  return problems;
}

}  // namespace

void SetProblemTeller(const char* programName) {
  Problems& problems = All();
  std::lock_guard lock(problems.mutex);
  problems.teller = programName;
}

void TellDeviceProblem(const std::string& text) {
  Problems& problems = All();
  std::lock_guard lock(problems.mutex);
  if (problems.keeping) {
    // A take does not clear keptThisJob, so a text already handed over is not queued again before
    // the next KeepDeviceProblems.
    if (problems.keptThisJob.insert(text).second) problems.untaken.push_back(text);
    return;
  }
  // This set is separate from the kept one: a text kept during a job can still be printed later.
  if (!problems.toldOnStderr.insert(text).second) return;
  std::fprintf(stderr, "%s: %s\n", problems.teller.c_str(), text.c_str());
}

void KeepDeviceProblems(bool keep) {
  Problems& problems = All();
  std::lock_guard lock(problems.mutex);
  problems.keeping = keep;
  problems.keptThisJob.clear();
  problems.untaken.clear();
}

std::vector<std::string> TakeDeviceProblems() {
  Problems& problems = All();
  std::lock_guard lock(problems.mutex);
  std::vector<std::string> taken;
  taken.swap(problems.untaken);
  return taken;
}
