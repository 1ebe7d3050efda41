// Load, save and compare of a 1.44 MB image file, next to cp and cmp of the same file; and
// the load of the same diskette as ImageDisk, Teledisk, CopyQM, zip, gzip and xz next to
// libdsk's own converter (dsktrans) turning that file into a raw image.
//   image_bench [folder] [runs]   folder: where the files go (default $TMPDIR or /tmp)
// Prints the median time of each operation and the ratios to the tools.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/jobrecord.h"
#include "image/imageformat.h"
#include "image/imagejobs.h"

extern char** environ;

namespace {

int EndKind, EndCode;

MRESULT Recorder(HWND, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == UM_STATUS && SHORT1FROMMP(mp1) == STATUS_END) {
    EndKind = SHORT1FROMMP(mp2);
    EndCode = SHORT2FROMMP(mp2);
  }
  return 0;
}

bool Tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The tools' chatter (dsktrans draws every sector) would bury the figures.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Job_(PFNTHREAD job, const std::string& file) {
  std::snprintf(Job.Settings.ImageFileName, sizeof Job.Settings.ImageFileName, "%s", file.c_str());
  EndKind = EndCode = -1;
  PrepareJobStart();
  job();
  QMSG qmsg;
  while (WinPeekMsg(1, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(1, &qmsg);
  return EndKind == 0 && EndCode == 0;
}

double MedianMs(int runs, const std::function<bool()>& operation) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!operation()) {
      std::fprintf(stderr, "operation failed\n");
      std::exit(1);
    }
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Loading through libdsk or libarchive (the decoder's child process included) against
// dsktrans converting the same file to raw; the archives against dsktrans on the raw image.
void ArchivalLoads(const std::string& source, const std::string& base, int runs) {
  if (!Tool({"dsktrans", "-types"})) {
    std::printf("  (no dsktrans: libdsk-utils is missing; archival loads not measured)\n");
    return;
  }
  struct Case {
    const char* name;
    std::vector<std::string> make;  // @ is the file made, # the source
    const char* dsktransType;       // the input type dsktrans reads it as; null: the raw source
    const char* ending;
  };
  const std::vector<Case> cases = {
      {"ImageDisk", {"dsktrans", "-itype", "raw", "-otype", "imd", "#", "@"}, "imd", "imd"},
      {"Teledisk", {"dsktrans", "-itype", "raw", "-otype", "tele", "#", "@"}, "tele", "td0"},
      {"CopyQM", {"dsktrans", "-itype", "raw", "-otype", "copyqm", "#", "@"}, "copyqm", "cqm"},
      {"zip", {"zip", "-q", "-j", "@", "#"}, nullptr, "zip"},
      {"gzip", {"sh", "-c", "gzip -c '#' > '@'"}, nullptr, "img.gz"},
      {"xz", {"sh", "-c", "xz -c '#' > '@'"}, nullptr, "img.xz"},
  };
  std::printf("Archival loads of the same diskette, median of %d runs (ms)\n", runs);
  const std::string raw = base + "-dsktrans.img";
  for (const Case& c : cases) {
    const std::string file = base + "-archival." + c.ending;
    std::vector<std::string> make = c.make;
    for (auto& a : make) {
      for (size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, file);
      for (size_t at; (at = a.find('#')) != std::string::npos;) a.replace(at, 1, source);
    }
    ::unlink(file.c_str());
    if (!Tool(make) || !Job_(ReadImageFileJob, file)) {
      std::printf("  %-10s could not be made or loaded\n", c.name);
      continue;
    }
    const double load = MedianMs(runs, [&] { return Job_(ReadImageFileJob, file); });
    const std::string input = c.dsktransType ? file : source;
    const std::string type = c.dsktransType ? c.dsktransType : "raw";
    const double dsktrans = MedianMs(runs, [&] {
      ::unlink(raw.c_str());
      return Tool({"dsktrans", "-itype", type, "-otype", "raw", input, raw});
    });
    std::printf("  %-10s load %8.3f   dsktrans %8.3f   load / dsktrans %5.2f\n", c.name, load,
                dsktrans, load / dsktrans);
    ::unlink(file.c_str());
  }
  ::unlink(raw.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
  const int runs = argc > 2 ? std::atoi(argv[2]) : 31;
  const std::string base = folder + "/trelvan-bench-" + std::to_string(getpid());
  const std::string source = base + "-source.img", saved = base + "-saved.img",
                    copy = base + "-copy.img";

  WinCreateMsgQueue(1, 0);
  WinRegisterClass(1, "Bench", Recorder, 0, 0);
  Job.MainWindow.store(WinCreateWindow(HWND_OBJECT, "Bench", "", 0, 0, 0, 0, 0, NULLHANDLE,
                                       NULLHANDLE, 0, nullptr, nullptr));
  // A formatted diskette whose data area is full of noise, so no run of equal bytes helps.
  if (!Tool({"mkfs.fat", "-C", source, "1440"})) return 1;
  {
    FILE* f = std::fopen(source.c_str(), "r+b");
    std::vector<unsigned char> noise(1474560 - 16896);
    unsigned x = 12345;
    for (auto& b : noise) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
    std::fseek(f, 16896, SEEK_SET);
    std::fwrite(noise.data(), 1, noise.size(), f);
    std::fclose(f);
  }
  Job.Settings.ImageMode.store(IMAGE_MODE_RAW);
  if (!Job_(ReadImageFileJob, source) || !Job_(WriteImageFileJob, saved)) return 1;

  const double load = MedianMs(runs, [&] { return Job_(ReadImageFileJob, source); });
  const double save = MedianMs(runs, [&] { return Job_(WriteImageFileJob, saved); });
  const double compare = MedianMs(runs, [&] { return Job_(CompareImageFileJob, saved); });
  const double cp = MedianMs(runs, [&] { return Tool({"cp", source, copy}); });
  const double ddSync = MedianMs(runs, [&] {
    return Tool({"dd", "if=" + source, "of=" + copy, "bs=32k", "conv=fsync", "status=none"});
  });
  const double cmp = MedianMs(runs, [&] { return Tool({"cmp", source, saved}); });
  const double spawn = MedianMs(runs, [&] { return Tool({"true"}); });

  // The tools pay for a process start; the ratios are given with and without it.
  const auto net = [spawn](double tool) { return std::max(tool - spawn, 0.001); };
  std::printf("1.44 MB image in %s, median of %d runs (ms)\n", folder.c_str(), runs);
  std::printf("  load     %8.3f   / cp %6.2f   / (cp - start) %6.2f\n", load, load / cp,
              load / net(cp));
  std::printf("  save     %8.3f   / cp %6.2f   / (cp - start) %6.2f   / dd conv=fsync %6.2f\n",
              save, save / cp, save / net(cp), save / ddSync);
  std::printf("  compare  %8.3f   / cmp %5.2f   / (cmp - start) %5.2f\n", compare, compare / cmp,
              compare / net(cmp));
  std::printf("  cp %.3f   dd conv=fsync %.3f   cmp %.3f   process start (true) %.3f\n", cp, ddSync,
              cmp, spawn);
  ArchivalLoads(source, base, runs);
  for (const auto& f : {source, saved, copy}) ::unlink(f.c_str());
  return 0;
}
