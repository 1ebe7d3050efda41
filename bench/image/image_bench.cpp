// Load, save and compare of a 1.44 MB image file, next to cp and cmp of the same file.
//   image_bench [folder] [runs]   folder: where the files go (default $TMPDIR or /tmp)
// Prints the median time of each operation and the ratios to the tools.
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
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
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
  for (const auto& f : {source, saved, copy}) ::unlink(f.c_str());
  return 0;
}
