// Device time of the diskette jobs on virtual drives with the timing model of real drives, next
// to (a) the least time the model allows for the transfers each job must make, in their order,
// and (b) one revolution per track moved; and the CPU time a job costs. The iteration time is
// the device time (manual time). TRELVAN_BENCH_ITERATIONS sets the iterations (default 1: the
// device time does not vary).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "engine/jobs/jobs.h"
#include "engine/jobs/rescue.h"
#include "platform/disk/services.h"
#include "platform/disk/timing.h"
#include "platform/disk/virtualdrive.h"
#include "reference.h"
#include "support/recorder.h"
#include "support/tools.h"

namespace {

struct Case {
  JobKind job;
  DiskMedium medium;
  bool exact;
  int fillPercent;
};

const char* JobName(JobKind job) {
  switch (job) {
    case JobKind::kRead:
      return "Read";
    case JobKind::kWriteFormatted:
      return "WriteFormatted";
    case JobKind::kWriteUnformatted:
      return "WriteUnformatted";
    case JobKind::kCompare:
      return "Compare";
  }
  return "";
}

MessageRecorder& Recorder() {
  static auto* recorder = new MessageRecorder;
  return *recorder;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Bytes Filled(DiskMedium medium, int percent) {
  Bytes disk = BlankDiskette(medium);
  const FatLayout layout = LayoutOf(medium);
  const int clusters = std::max(1, (layout.endCluster() - 2) * percent / 100);
  AddFile(disk, medium, 2, clusters, percent);
  return disk;
}

void Install(char letter, const std::string& path) {
  DriveMap map = InstalledDrives();
  map.drives[size_t(letter - 'A')] = DriveDescription{letter, DeviceKind::kVirtual, path, "bench"};
  InstallDrives(map);
}

void LoadImage(const Bytes& disk, DiskMedium medium) {
  DosAllocBlock(ULONG(disk.size()), &Job.Image.ImageBuffer);
  std::copy(disk.begin(), disk.end(), Job.Image.ImageBuffer.data.get());
  Job.Image.ImageSize = Job.Image.ImageEnd = ULONG(disk.size());
  BIOSPARAMETERBLOCK bpb = MediumRecordOf(medium);
  bpb.setCylinders(SpecOf(medium).cylinders);
  bpb.setDeviceType(DefaultDriveTypeFor(medium));
  Job.Image.SourceBpb = bpb;
  Job.Image.FastReadImage.store(0);
}

// A diskette file with its fault plan.
std::string MakeDiskette(const TempDir& dir, const std::string& name, const Bytes& bytes,
                         const std::string& plan = "") {
  const std::string path = dir.file(name);
  WriteFileBytes(path, bytes);
  if (!plan.empty()) WriteFileBytes(FaultPlanPath(path), Bytes(plan.begin(), plan.end()));
  return path;
}

// Runs job on drive letter; false unless it ended with success.
bool RunJob(PFNTHREAD job, char letter, USHORT answer = MBID_YES) {
  static const char* const kNames[] = {"A:", "B:"};
  Job.Settings.DriveName.store(kNames[letter - 'A']);
  MessageRecorder& recorder = Recorder();
  Job.MainWindow.store(recorder.window());
  recorder.messages.clear();
  recorder.fallback = answer;
  return recorder.RunJob(job, 600000) && recorder.endKind() == 0 && recorder.endCode() == 0;
}

struct Measured {
  double deviceMicros = 0;
  double cpuSeconds = 0;
  Yardstick yardstick;
  bool ok = false;
};

Measured MeasureOnce(const Case& c) {
  TempDir dir;
  Job.Settings.TickerEnabled.store(0);
  Job.Settings.ExactMode.store(c.exact ? 1 : 0);
  DosSetVerify(0);
  const Bytes disk = Filled(c.medium, c.fillPercent);
  const std::vector<int> tracks = TracksToMove(disk, c.medium, c.exact, c.job != JobKind::kRead);
  const bool unformatted = c.job == JobKind::kWriteUnformatted;
  const Bytes start = c.job == JobKind::kRead ? disk
                      : unformatted           ? UnformattedDiskette(c.medium)
                                              : BlankDiskette(c.medium, 0x1357);
  const std::string plan = unformatted ? "unformatted all\n" : "";
  Measured m;
  std::string path;
  PFNTHREAD routine = ReadDisketteJob;
  Bytes before = start;
  if (c.job == JobKind::kRead) {
    path = MakeDiskette(dir, "source.img", start);
  } else {
    LoadImage(disk, c.medium);
    routine = WriteDisketteJob;
    if (c.job == JobKind::kCompare) {
      // The diskette to compare is one this image was just written to.
      Install('B', MakeDiskette(dir, "written.img", start));
      if (!RunJob(WriteDisketteJob, 'B')) return m;
      before = ReadFileBytes(dir.file("written.img"));
      routine = CompareDisketteJob;
    }
    path = MakeDiskette(dir, "target.img", before, plan);
  }
  Install('B', path);
  const double cpu = CpuSeconds();
  m.ok = RunJob(routine, 'B');
  m.cpuSeconds = CpuSeconds() - cpu;
  m.deviceMicros = VirtualDrive::For(path)->DeviceTimeMicros();
  InstallDrives(DriveMap{});
  m.yardstick =
      RunReference(c.job, MakeDiskette(dir, "reference.img", before, plan), c.medium, tracks);
  return m;
}

void BM_Job(benchmark::State& state, Case c) {
  Measured m;
  for (auto _ : state) {
    m = MeasureOnce(c);
    if (!m.ok) {
      state.SkipWithError("the job did not succeed");
      return;
    }
    state.SetIterationTime(m.deviceMicros * 1e-6);
  }
  state.counters["device_s"] = m.deviceMicros * 1e-6;
  state.counters["least_s"] = m.yardstick.leastMicros * 1e-6;
  state.counters["floor_s"] = m.yardstick.floorMicros * 1e-6;
  state.counters["dev/least"] = m.deviceMicros / m.yardstick.leastMicros;
  state.counters["dev/floor"] = m.deviceMicros / m.yardstick.floorMicros;
  state.counters["cpu_ms"] = m.cpuSeconds * 1e3;
}

// One read, then N writes of the same image: the source is passed over once whatever N is.
void BM_CopyToN(benchmark::State& state, DiskMedium medium) {
  const int targets = int(state.range(0));
  double readMicros = 0, writeMicros = 0, sourcePasses = 0;
  for (auto _ : state) {
    TempDir dir;
    Job.Settings.TickerEnabled.store(0);
    Job.Settings.ExactMode.store(1);
    const std::string source = MakeDiskette(dir, "source.img", Filled(medium, 50));
    Install('A', source);
    if (!RunJob(ReadDisketteJob, 'A')) {
      state.SkipWithError("the read did not succeed");
      return;
    }
    readMicros = VirtualDrive::For(source)->DeviceTimeMicros();
    writeMicros = 0;
    for (int i = 0; i < targets; ++i) {
      const std::string target =
          MakeDiskette(dir, "target" + std::to_string(i) + ".img", BlankDiskette(medium));
      Install('B', target);
      if (!RunJob(WriteDisketteJob, 'B')) {
        state.SkipWithError("a write did not succeed");
        return;
      }
      writeMicros += VirtualDrive::For(target)->DeviceTimeMicros();
    }
    int reads = 0;
    for (const auto& op : VirtualDrive::For(source)->Operations()) {
      reads += op.rfind("read ", 0) == 0 ? 1 : 0;
    }
    sourcePasses = double(reads) / double(SpecOf(medium).cylinders * 2);
    InstallDrives(DriveMap{});
    state.SetIterationTime((readMicros + writeMicros) * 1e-6);
  }
  state.counters["read_s"] = readMicros * 1e-6;
  state.counters["write_s_each"] = writeMicros * 1e-6 / targets;
  state.counters["total_s"] = (readMicros + writeMicros) * 1e-6;
  state.counters["source_passes"] = sourcePasses;
}

// A rescue of a diskette half full, with five sectors spread over the file that never read,
// next to a read of the same diskette that ignores them, a rescue with no further passes (what
// an archive without --rescue costs) and the bound: one read plus, for every retry and every
// move of the head away before a pass, one full-stroke seek with its settle and one revolution.
void BM_Rescue(benchmark::State& state, DiskMedium medium) {
  constexpr int kBad = 5;
  const USHORT passes = USHORT(state.range(0));
  double readMicros = 0, firstPassMicros = 0, rescueMicros = 0, boundMicros = 0;
  ULONG retries = 0;
  for (auto _ : state) {
    TempDir dir;
    Job.Settings.TickerEnabled.store(0);
    Job.Settings.ExactMode.store(1);
    const Bytes disk = Filled(medium, 50);
    const FatLayout layout = LayoutOf(medium);
    const ULONG first = layout.dataSector();
    const ULONG used = ULONG(layout.endCluster() - 2) / 2 * layout.bpb.sectorsPerCluster();
    std::string plan;
    for (int k = 1; k <= kBad; ++k)
      plan += "read-error " + std::to_string(first + used * ULONG(k) / (kBad + 1)) + "\n";
    auto measure = [&](PFNTHREAD job, const char* name, USHORT rescuePasses, double* micros) {
      const std::string path = MakeDiskette(dir, name, disk, plan);
      Install('A', path);
      Rescue = RescueRecord{};
      Rescue.passes = rescuePasses;
      const bool ok = RunJob(job, 'A', MBID_IGNORE);
      *micros = VirtualDrive::For(path)->DeviceTimeMicros();
      return ok;
    };
    if (!measure(ReadDisketteJob, "read.img", 0, &readMicros) ||
        !measure(RescueDisketteJob, "first.img", 0, &firstPassMicros) ||
        !measure(RescueDisketteJob, "rescue.img", passes, &rescueMicros)) {
      state.SkipWithError("a job did not succeed");
      return;
    }
    retries = Rescue.retriesMade;
    const DriveSpec& drive = *DriveOfType(DefaultDriveTypeFor(medium));
    DriveTimer timer(drive);
    timer.Seek(medium, 0);
    const double fullSeek = timer.Seek(medium, USHORT(SpecOf(medium).cylinders - 1));
    const double revolution = TrackTimingOf(drive, medium).revolutionMicros;
    boundMicros = readMicros + double(retries + passes) * (fullSeek + revolution);
    InstallDrives(DriveMap{});
    state.SetIterationTime(rescueMicros * 1e-6);
  }
  state.counters["read_s"] = readMicros * 1e-6;
  state.counters["pass1_s"] = firstPassMicros * 1e-6;
  state.counters["rescue_s"] = rescueMicros * 1e-6;
  state.counters["retries"] = double(retries);
  state.counters["extra_ms_each"] =
      (rescueMicros - readMicros) * 1e-3 / double(std::max<ULONG>(retries + passes, 1));
  state.counters["bound_s"] = boundMicros * 1e-6;
  state.counters["rescue/bound"] = rescueMicros / boundMicros;
}

int Iterations() {
  const char* value = std::getenv("TRELVAN_BENCH_ITERATIONS");
  const int n = value ? std::atoi(value) : 1;
  return n > 0 ? n : 1;
}

void RegisterAll() {
  const int iterations = Iterations();
  for (JobKind job :
       {JobKind::kRead, JobKind::kWriteFormatted, JobKind::kWriteUnformatted, JobKind::kCompare}) {
    for (const MediumSpec& medium : kMedia) {
      for (bool exact : {true, false}) {
        for (int fill : {5, 50, 100}) {
          const std::string name = std::string(JobName(job)) + "/" + medium.name + "/" +
                                   (exact ? "Exact" : "Fast") + "/Full" + std::to_string(fill);
          benchmark::RegisterBenchmark(name.c_str(), BM_Job, Case{job, medium.medium, exact, fill})
              ->UseManualTime()
              ->Iterations(iterations)
              ->Unit(benchmark::kSecond);
        }
      }
    }
  }
  for (const MediumSpec& medium : kMedia) {
    benchmark::RegisterBenchmark((std::string("CopyToN/") + medium.name).c_str(), BM_CopyToN,
                                 medium.medium)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kSecond);
  }
  for (const MediumSpec& medium : kMedia) {
    benchmark::RegisterBenchmark((std::string("Rescue5Bad/") + medium.name).c_str(), BM_Rescue,
                                 medium.medium)
        ->Arg(3)
        ->UseManualTime()
        ->Iterations(iterations)
        ->Unit(benchmark::kSecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ResetJobRecord();
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
