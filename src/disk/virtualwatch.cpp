// The virtual drive's watch. The diskette is the image file: another file in its place (a new
// inode, or new contents) is another diskette. The plan's "change after N seconds" is carried
// out here, by whoever looks at the drive between jobs, counted from the plan file's time.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "disk/deviceproblems.h"
#include "disk/faultplan.h"
#include "disk/mediumwatch.h"
#include "platform/dos.h"

namespace {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modified = 0;  // nanoseconds
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// The file put in place whole (a copy and a rename), as a hand puts a diskette in at once.
bool PutInPlace(const std::filesystem::path& source, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path next = target.string() + ".next";
  fs::copy_file(source, next, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(next, target, error);
  if (error) TellDeviceProblem(source.string() + ": " + error.message());
  return !error;
}

class VirtualWatch final : public MediumWatch {
 public:
  explicit VirtualWatch(std::string image) : image_(std::move(image)) {}

  USHORT Look(DriveLook* seen) override {
    FaultPlan plan;
    std::string why;
    if (!LoadFaultPlan(image_, &plan, &why)) plan = FaultPlan{};
    if (plan.timedChange && Due(*plan.timedChange)) {
      ChangeDiskette(plan.timedChange->file);
      if (!LoadFaultPlan(image_, &plan, &why)) plan = FaultPlan{};
    }
    const auto now = IdentityOf(image_);
    if (!now || plan.noDiskette) {
      *seen = DriveLook::kEmpty;
      sawEmpty_ = true;
      return NO_ERROR;
    }
    *seen = taken_ && *taken_ == *now && !sawEmpty_ ? DriveLook::kSame : DriveLook::kNew;
    return NO_ERROR;
  }

  void Taken() override {
    taken_ = IdentityOf(image_);
    sawEmpty_ = false;
  }

  int LookIntervalMs() const override { return 200; }

 private:
  bool Due(const FaultPlan::TimedChange& change) const {
    struct stat st {};
    if (::stat(FaultPlanPath(image_).c_str(), &st) != 0) return false;
    const auto since = std::chrono::system_clock::now().time_since_epoch() -
                       std::chrono::seconds(st.st_mtim.tv_sec) -
                       std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return since >= std::chrono::seconds(change.seconds);
  }

  void ChangeDiskette(const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path image(image_);
    const fs::path source = file.empty()                   ? image
                            : fs::path(file).is_absolute() ? fs::path(file)
                                                           : image.parent_path() / file;
    const fs::path plan = FaultPlanPath(source.string());
    std::error_code error;
    if (!PutInPlace(source, image)) return;
    // The plan goes with its diskette; one without a plan leaves the drive without one.
    if (fs::exists(plan, error)) {
      PutInPlace(plan, FaultPlanPath(image_));
    } else {
      fs::remove(FaultPlanPath(image_), error);
    }
    sawEmpty_ = true;  // out and in again, even when it is the same diskette
  }

  std::string image_;
  std::optional<FileIdentity> taken_;
  bool sawEmpty_ = false;
};

}  // namespace

std::unique_ptr<MediumWatch> WatchVirtualDrive(const std::string& image) {
  return std::make_unique<VirtualWatch>(image);
}

USHORT WatchDrive(const DriveDescription& drive, std::unique_ptr<MediumWatch>* watch) {
  switch (drive.kind) {
    case DeviceKind::kVirtual:
      *watch = WatchVirtualDrive(drive.path);
      return NO_ERROR;
    case DeviceKind::kLinuxFloppy:
      *watch = WatchLinuxFloppy(drive.path);
      return NO_ERROR;
    case DeviceKind::kUsbFloppy:
      *watch = WatchUsbFloppy(drive.path);
      return NO_ERROR;
  }
  return ERROR_BAD_UNIT;
}
