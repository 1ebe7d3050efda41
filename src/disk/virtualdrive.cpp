#include "disk/virtualdrive.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "disk/operationlog.h"

namespace {

double SteadyMicros() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

using Registry = std::map<std::string, std::shared_ptr<VirtualDrive>>;

bool Vanished(const std::string& image) {
  std::error_code error;
  for (const std::string& path : {image, FaultPlanPath(image), SectorOrderPath(image)}) {
    if (std::filesystem::exists(path, error) || error) return false;
  }
  return true;
}

// Only the registry holds an entry of use count 1, and it is handed out only under the lock.
void ForgetVanished(Registry& registry, const std::string& keep) {
  std::erase_if(registry, [&](const Registry::value_type& entry) {
    return entry.first != keep && entry.second.use_count() == 1 && Vanished(entry.first);
  });
}

}  // namespace

ULONG LayoutSectors(const BIOSPARAMETERBLOCK& record) {
  return record.totalSectors() != 0 ? record.totalSectors() : record.largeTotalSectors();
}

bool UsableLayout(const BIOSPARAMETERBLOCK& record) {
  return record.bytesPerSector() == 512 && record.sectorsPerTrack() >= 1 &&
         record.sectorsPerTrack() <= kMaxSectorsPerTrack && record.heads() >= 1 &&
         record.heads() <= 2 && LayoutSectors(record) > 0;
}

std::shared_ptr<VirtualDrive> VirtualDrive::For(const std::string& image) {
  static std::mutex registryMutex;
  static Registry registry;
  const std::string name = std::filesystem::path(image).lexically_normal().string();
  std::lock_guard lock(registryMutex);
  ForgetVanished(registry, name);
  auto& drive = registry[name];
  if (!drive) drive = std::make_shared<VirtualDrive>(name);
  return drive;
}

VirtualDrive::VirtualDrive(std::string image)
    : image_(std::move(image)), log_(OperationLogPath(image_)) {}

std::vector<std::string> VirtualDrive::Operations() const {
  std::lock_guard lock(mutex_);
  return log_.Lines();
}

void VirtualDrive::ClearOperations() {
  std::lock_guard lock(mutex_);
  log_.Clear();
}

double VirtualDrive::DeviceTimeMicros() const {
  std::lock_guard lock(mutex_);
  return timer_ ? timer_->NowMicros() : 0;
}

DriveTimer& VirtualDrive::TimerFor(const DriveSpec& drive) {
  // A drive of another type is another mechanism; its clock goes on from the old one's time.
  if (!timer_ || timerDriveType_ != drive.deviceType) {
    timer_.emplace(drive, DeviceTimeMicrosLocked());
    timerDriveType_ = drive.deviceType;
  }
  return *timer_;
}

void VirtualDrive::NoteIdle(double speed) {
  const double now = SteadyMicros();
  if (lastEnd_ >= 0 && timer_) {
    const double gap = now - lastEnd_;
    timer_->Idle(speed > 0 ? gap / speed : gap);
  }
}

void VirtualDrive::Record(const std::string& line, USHORT result, bool toFile) {
  log_.Record(line, result, toFile);
}

void VirtualDrive::Pace(double micros, double speed) {
  if (speed > 0 && micros > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(micros * speed)));
  }
  lastEnd_ = SteadyMicros();
}

bool VirtualDrive::ConsumeFault(const SectorFault& fault, int occurrence, ULONG sector) {
  if (fault.times < 0) return true;
  // Each statement counts its own "times", per sector: two statements on one sector fire one
  // after the other. A statement is known by what it says (and, for repeats of the same words,
  // by which repeat it is), so the counts hold over the plan being read again at each open.
  const std::string key =
      JoinedBySlashes({static_cast<ULONG>(fault.kind), ULONG{fault.chs}, fault.first, fault.last,
                       fault.cylinder, fault.head, fault.sector, static_cast<ULONG>(fault.times),
                       fault.error, static_cast<ULONG>(occurrence)}) +
      ":" + std::to_string(sector);
  for (auto& [name, count] : faultCounts_) {
    if (name == key) {
      if (count >= fault.times) return false;
      ++count;
      return true;
    }
  }
  faultCounts_.emplace_back(key, 1);
  return true;
}

bool VirtualDrive::FireOnce(const DriveEvent& event) {
  const std::string key = std::to_string(static_cast<int>(event.kind)) + ":" +
                          std::to_string(event.after) + ":" + event.file;
  if (std::find(firedEvents_.begin(), firedEvents_.end(), key) != firedEvents_.end()) return false;
  firedEvents_.push_back(key);
  return true;
}
