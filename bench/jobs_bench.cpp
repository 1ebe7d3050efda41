// Device time of the diskette jobs on virtual drives with the timing model of real drives, on
// two models (a PC controller, and the Linux floppy driver over one), next to the least time the
// mechanism allows for the tracks each job must move (reference.h) and one revolution per track
// moved; and the CPU time a job costs. The iteration time is the device time (manual time).
// TRELVAN_BENCH_ITERATIONS sets the iterations (default 1: the device time does not vary).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "disk/services.h"
#include "disk/timing.h"
#include "disk/virtualdrive.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/rescue.h"
#include "reference.h"
#include "support/recorder.h"
#include "support/tools.h"

namespace {

enum class Data { kFull5, kFull50, kFull100, kScattered5 };
enum class Layout { kPlain, kOwn };  // formatted 1 to n, or by this program (its own skew)

struct Case {
  JobKind job;
  Medium medium;
  bool exact;
  Data data;
  bool verify;  // the verify switch (Standard)
  Layout layout;
  bool driver;  // timing floppy-driver, else the plain in-order model
};

const char* DataName(Data data) {
  switch (data) {
    case Data::kFull5:
      return "Full5";
    case Data::kFull50:
      return "Full50";
    case Data::kFull100:
      return "Full100";
    case Data::kScattered5:
      return "Scattered5";
  }
  return "";
}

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

Bytes Filled(Medium medium, int percent) {
  Bytes disk = BlankDiskette(medium);
  const FatLayout layout = LayoutOf(medium);
  const int clusters = std::max(1, (layout.endCluster() - 2) * percent / 100);
  AddFile(disk, medium, 2, clusters, percent);
  return disk;
}

// 5 % of the clusters in use, spread evenly over the data area: short files, as many as the
// root holds (DMF's root has 16 entries).
Bytes Scattered(Medium medium) {
  Bytes disk = BlankDiskette(medium);
  const int span = LayoutOf(medium).endCluster() - 2;
  const int clusters = std::max(1, span * 5 / 100);
  const int files = std::min(clusters, int(SpecOf(medium).rootEntries));
  const int each = (clusters + files - 1) / files;
  for (int i = 0; i < files; ++i) AddFile(disk, medium, 2 + i * span / files, each, i);
  return disk;
}

Bytes Contents(Medium medium, Data data) {
  switch (data) {
    case Data::kFull5:
      return Filled(medium, 5);
    case Data::kFull50:
      return Filled(medium, 50);
    case Data::kFull100:
      return Filled(medium, 100);
    case Data::kScattered5:
      return Scattered(medium);
  }
  return {};
}

std::string TimingLine(bool driver) {
  return driver ? "timing floppy-driver\n" : "";
}

void Install(char letter, const std::string& path) {
  DriveMap map = InstalledDrives();
  map.drives[size_t(letter - 'A')] = DriveDescription{letter, DeviceKind::kVirtual, path, "bench"};
  InstallDrives(map);
}

bool LoadImage(const Bytes& disk, Medium medium) {
  if (DosAllocBlock(ULONG(disk.size()), &Job.Image.ImageBuffer) != NO_ERROR) return false;
  std::copy(disk.begin(), disk.end(), Job.Image.ImageBuffer.data.get());
  Job.Image.ImageSize = Job.Image.ImageEnd = ULONG(disk.size());
  BIOSPARAMETERBLOCK bpb = MediumRecordOf(medium);
  bpb.setCylinders(SpecOf(medium).cylinders);
  bpb.setDeviceType(DefaultDriveTypeFor(medium));
  Job.Image.SourceBpb = bpb;
  Job.Image.FastReadImage.store(0);
  return true;
}

// A diskette file with its fault plan and, when given, its sector order.
std::string MakeDiskette(const TempDir& dir, const std::string& name, const Bytes& bytes,
                         const std::string& plan = "", const Bytes& order = {}) {
  const std::string path = dir.file(name);
  WriteFileBytes(path, bytes);
  if (!plan.empty()) WriteFileBytes(FaultPlanPath(path), Bytes(plan.begin(), plan.end()));
  if (!order.empty()) WriteFileBytes(SectorOrderPath(path), order);
  return path;
}

Bytes OrderOf(const std::string& path) {
  return std::filesystem::exists(SectorOrderPath(path)) ? ReadFileBytes(SectorOrderPath(path))
                                                        : Bytes{};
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
  int driverReads = 0;  // READ DATA commands of the floppy driver
  bool ok = false;
  const char* error = "the job did not succeed";
};

bool RunJobWithVerify(PFNTHREAD job, char letter, bool verify) {
  DosSetVerify(verify ? 1 : 0);
  const bool ok = RunJob(job, letter);
  DosSetVerify(0);
  return ok;
}

// The diskette a read or compare meets: written from the image by this program (onto a
// diskette it formatted, or onto one formatted 1 to n), in the same drive model.
bool WrittenDiskette(const TempDir& dir, const Case& c, Bytes* bytes, Bytes* order) {
  const bool own = c.layout == Layout::kOwn;
  const std::string plan = TimingLine(c.driver) + (own ? "unformatted all\n" : "");
  const Bytes start = own ? UnformattedDiskette(c.medium) : BlankDiskette(c.medium, 0x1357);
  const std::string path = MakeDiskette(dir, "written.img", start, plan);
  Install('B', path);
  if (!RunJob(WriteDisketteJob, 'B')) return false;
  InstallDrives(DriveMap{});
  *bytes = ReadFileBytes(path);
  *order = OrderOf(path);
  return true;
}

Measured MeasureOnce(const Case& c) {
  TempDir dir;
  Job.Settings.TickerEnabled.store(0);
  Job.Settings.ExactMode.store(c.exact ? 1 : 0);
  DosSetVerify(0);
  const Bytes disk = Contents(c.medium, c.data);
  // Every job moves cylinder 0 whole: it holds the FAT every later decision is taken by.
  const std::vector<int> tracks = TracksToMove(disk, c.medium, c.exact, true);
  const bool unformatted = c.job == JobKind::kWriteUnformatted;
  const std::string plan = TimingLine(c.driver) + (unformatted ? "unformatted all\n" : "");
  Measured m;
  Bytes before = unformatted ? UnformattedDiskette(c.medium) : BlankDiskette(c.medium, 0x1357);
  Bytes order;
  PFNTHREAD routine = WriteDisketteJob;
  if (!LoadImage(disk, c.medium)) {
    m.error = "no memory for the image";
    return m;
  }
  if (c.job == JobKind::kRead || c.job == JobKind::kCompare) {
    // Always Exact, so that the diskette holds the image whole.
    Job.Settings.ExactMode.store(1);
    if (!WrittenDiskette(dir, c, &before, &order)) return m;
    Job.Settings.ExactMode.store(c.exact ? 1 : 0);
    routine = c.job == JobKind::kRead ? ReadDisketteJob : CompareDisketteJob;
  }
  const std::string path = MakeDiskette(dir, "target.img", before, plan, order);
  Install('B', path);
  const double cpu = CpuSeconds();
  m.ok = RunJobWithVerify(routine, 'B', c.verify);
  m.cpuSeconds = CpuSeconds() - cpu;
  m.deviceMicros = VirtualDrive::For(path)->DeviceTimeMicros();
  for (const auto& op : VirtualDrive::For(path)->Operations()) {
    m.driverReads += op.rfind("fdc read ", 0) == 0 ? 1 : 0;
  }
  InstallDrives(DriveMap{});
  const std::string referencePlan =
      std::string("timing any-order\n") + (unformatted ? "unformatted all\n" : "");
  m.yardstick = RunReference(c.job, MakeDiskette(dir, "reference.img", before, referencePlan),
                             c.medium, tracks, c.verify);
  return m;
}

void BM_Job(benchmark::State& state, Case c) {
  Measured m;
  for (auto _ : state) {
    m = MeasureOnce(c);
    if (!m.ok) {
      state.SkipWithError(m.error);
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
  state.counters["fdc_reads"] = m.driverReads;
}

// One read, then N writes of the same image: the source is passed over once whatever N is.
void BM_CopyToN(benchmark::State& state, Medium medium) {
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
void BM_Rescue(benchmark::State& state, Medium medium) {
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

void Register(const Case& c, int iterations) {
  const std::string name = std::string(JobName(c.job)) + "/" + SpecOf(c.medium).name + "/" +
                           (c.exact ? "Exact" : "Fast") + "/" + DataName(c.data) + "/" +
                           (c.verify ? "Standard" : "None") + "/" +
                           (c.layout == Layout::kOwn ? "Own" : "Plain") + "/" +
                           (c.driver ? "Driver" : "Controller");
  benchmark::RegisterBenchmark(name.c_str(), BM_Job, c)
      ->UseManualTime()
      ->Iterations(iterations)
      ->Unit(benchmark::kSecond);
}

// Exact moves every track whatever the data; Fast is measured on contiguous and scattered data.
void RegisterJob(JobKind job, Medium medium, bool driver, int iterations) {
  const bool writes = job == JobKind::kWriteFormatted || job == JobKind::kWriteUnformatted;
  for (bool verify : {false, true}) {
    if (verify && !writes) continue;
    Register({job, medium, true, Data::kFull50, verify, Layout::kPlain, driver}, iterations);
  }
  if (!writes)
    Register({job, medium, true, Data::kFull50, false, Layout::kOwn, driver}, iterations);
  const bool fewer = job == JobKind::kWriteUnformatted;  // formats every cylinder anyway
  for (Data data : {Data::kFull5, Data::kFull50, Data::kFull100, Data::kScattered5}) {
    if (fewer && (data == Data::kFull50 || data == Data::kFull100)) continue;
    Register({job, medium, false, data, false, Layout::kPlain, driver}, iterations);
  }
}

void RegisterAll() {
  const int iterations = Iterations();
  for (bool driver : {false, true}) {
    for (JobKind job : {JobKind::kRead, JobKind::kWriteFormatted, JobKind::kWriteUnformatted,
                        JobKind::kCompare}) {
      for (const MediumSpec& medium : kMedia) RegisterJob(job, medium.medium, driver, iterations);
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
