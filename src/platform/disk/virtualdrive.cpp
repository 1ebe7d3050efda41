/*
 * Emulates a diskette drive over an image file: sectors are read and written with pread and
 * pwrite, planned faults and events are mixed in, and a virtual clock charges each operation the
 * time of a real drive. State that outlives one open (clock, operation record, fault counts, track
 * buffer, transfer count) sits in a VirtualDrive shared by all opens of the same path; a
 * VirtualDevice is one open, with its own descriptor, plan and layout. An operation typically
 * takes the drive's mutex, calls Begin, works down through Transfer or TrackTransfer to Run and
 * Sector, and leaves by Finish, which records and paces it. Open has to succeed before the other
 * operations are used, because it sets the descriptor, the drive's specification and the layout
 * they rely on.
 */
#include "platform/disk/virtualdrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/disk/media.h"
#include "platform/dos.h"
#include "platform/replace.h"

namespace {

// FormatTrack fills new sectors with this byte and verifies the track against the same fill.
constexpr BYTE kFormatFill = 0xF6;

// The steady clock, not the wall clock: idle gaps are differences of two of these values and must
// not jump when the system time is set.
double SteadyMicros() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Success leaves the line bare; a failure adds its code, so a read refused with 21 is recorded as
// "read 0/512 -> 21".
std::string Suffix(USHORT result) {
  return result == NO_ERROR ? std::string() : " -> " + std::to_string(result);
}

// Unset, empty and exactly "0" mean off; any other text turns the log on.
bool EnvironmentLog() {
  const char* value = std::getenv("TRELVAN_VDISK_LOG");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// The factor from virtual to real time: 1 paces like a real drive, 0.5 takes half as long, 0 does
// not sleep at all. The environment wins over the plan.
double SpeedFor(const FaultPlan& plan) {
  if (const char* value = std::getenv("TRELVAN_VDISK_SPEED"); value != nullptr && *value) {
    char* end = nullptr;
    const double speed = std::strtod(value, &end);
    // The whole value must be a number from 0 to 1000. Something like "2x" stops strtod before the
    // end, is ignored, and the plan's speed applies.
    if (*end == '\0' && speed >= 0 && speed <= 1000) return speed;
  }
  return plan.speed > 0 ? plan.speed : 0;
}

// Reading and writing whole buffers at an offset of the image file; a short transfer of the
// host is an error of the drive.
bool ReadAt(int fd, ULONG offset, BYTE* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    // pread takes its own offset and leaves the descriptor's file position alone, so no seek has
    // to be kept in step with it.
    const ssize_t n = pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the file: an image shorter than its geometry fails here instead of
    // looping forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The counterpart of ReadAt with the same loop. A failure part of the way leaves the bytes before
// it written.
bool WriteAt(int fd, ULONG offset, const BYTE* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "1/0/3": numbers as the record of operations and the fault counts write them.
std::string JoinedBySlashes(std::initializer_list<ULONG> values) {
  std::string out;
  for (ULONG v : values) out += (out.empty() ? "" : "/") + std::to_string(v);
  return out;
}

}  // namespace

std::string FaultPlanPath(const std::string& image) {
  return image + ".faults";
}
std::string OperationLogPath(const std::string& image) {
  return image + ".log";
}

// The plan is reset first, so nothing of an earlier one survives. A missing file is the normal
// case of a drive without faults and gives the default plan with true; false comes with *error
// set, starting with the path.
bool LoadFaultPlan(const std::string& image, FaultPlan* plan, std::string* error) {
  *plan = FaultPlan{};
  const std::string path = FaultPlanPath(image);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  std::string why;
  if (!ParseFaultPlan(text, plan, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

bool SaveFaultPlan(const std::string& image, const FaultPlan& plan, int cylinders,
                   std::string* error) {
  const std::string path = FaultPlanPath(image);
  const std::string text = FormatFaultPlan(plan, cylinders);
  // Lines of only blanks, tabs or carriage returns do not count as content worth keeping a file
  // for.
  bool meaningful = false;
  for (const std::string& line : plan.otherLines) {
    meaningful = meaningful || line.find_first_not_of(" \t\r") != std::string::npos;
  }
  // With no statement left and every track formatted, the plan says nothing, so its file is
  // removed instead of being written empty. A file that was not there to begin with is fine too.
  if (!meaningful && !plan.AnyUnformatted(cylinders)) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // A nonzero result is an errno value, which is why it goes through strerror.
  if (const int failure = ReplaceFileWith(path, text)) {
    *error = path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

// A boot record gives its size in a 16-bit field, or leaves that 0 and uses the 32-bit one.
ULONG LayoutSectors(const BIOSPARAMETERBLOCK& record) {
  return record.totalSectors() != 0 ? record.totalSectors() : record.largeTotalSectors();
}

// Transfer depends on these limits: it divides by sectors per track and by heads, and keeps one
// track's sector numbers in an array of kMaxSectorsPerTrack. A layout that fails here must not
// become the one in force.
bool UsableLayout(const BIOSPARAMETERBLOCK& record) {
  return record.bytesPerSector() == 512 && record.sectorsPerTrack() >= 1 &&
         record.sectorsPerTrack() <= kMaxSectorsPerTrack && record.heads() >= 1 &&
         record.heads() <= 2 && LayoutSectors(record) > 0;
}

// ---- VirtualDrive -------------------------------------------------------------------------

std::shared_ptr<VirtualDrive> VirtualDrive::For(const std::string& image) {
  // The registry holds a reference to each drive until the process ends, so fault counts, fired
  // events and the clock carry over from one open of an image to the next.
  static std::mutex registryMutex;
  static std::map<std::string, std::shared_ptr<VirtualDrive>> registry;
  // Normalised as text only: "a/./b.img" and "a/x/../b.img" both become "a/b.img" and share a
  // drive, while links are not followed.
  const std::string name = std::filesystem::path(image).lexically_normal().string();
  std::lock_guard lock(registryMutex);
  auto& drive = registry[name];
  if (!drive) drive = std::make_shared<VirtualDrive>(name);
  return drive;
}

VirtualDrive::VirtualDrive(std::string image) : image_(std::move(image)) {}

// Returns a copy, so the caller can go through it while other threads add operations.
std::vector<std::string> VirtualDrive::Operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void VirtualDrive::ClearOperations() {
  std::lock_guard lock(mutex_);
  operations_.clear();
}

double VirtualDrive::DeviceTimeMicros() const {
  std::lock_guard lock(mutex_);
  // The timer is made by the first operation that needs it; until then the device time is 0.
  return timer_ ? timer_->NowMicros() : 0;
}

DriveTimer& VirtualDrive::TimerFor(const DriveSpec& drive) {
  // A drive of another type is another mechanism; its clock goes on from the old one's time.
  if (!timer_ || timerDriveType_ != drive.deviceType) {
    // The start time is worked out before emplace destroys the old timer. DriveTimer keeps a
    // reference to the specification, so that must outlive the timer.
    timer_.emplace(drive, DeviceTimeMicrosLocked());
    timerDriveType_ = drive.deviceType;
  }
  return *timer_;
}

// Turns the host's real time since the last operation into virtual time for the motor. At speed
// 0.1, a real gap of 0.4 s counts as 4 s, past the 3 s after which the motor stops; at speed 0 the
// gap counts as it is.
void VirtualDrive::NoteIdle(double speed) {
  const double now = SteadyMicros();
  // A negative lastEnd_ means no operation has ended yet, so there is no gap to measure.
  if (lastEnd_ >= 0 && timer_) {
    const double gap = now - lastEnd_;
    timer_->Idle(speed > 0 ? gap / speed : gap);
  }
}

// The record in memory gets every line passed in, the file only when toFile is set. The caller
// holds the drive's mutex.
void VirtualDrive::Record(const std::string& line, USHORT result, bool toFile) {
  std::string text = line + Suffix(result);
  operations_.push_back(text);
  if (!toFile) return;
  // Opened for each line, so that a log removed or moved between runs starts afresh, and
  // written with one call, so that a process ended by a signal leaves whole lines.
  const int fd =
      open(OperationLogPath(image_).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // A log that cannot be opened does not fail the operation it describes.
  if (fd < 0) return;
  text += '\n';
  [[maybe_unused]] const ssize_t n = write(fd, text.data(), text.size());
  close(fd);
}

// Sleeps for the operation's virtual time scaled by speed: 200000 microseconds at 0.5 are 100 ms.
// The operations call this through Finish with the mutex held, so another open of the drive waits
// as it would for one mechanism.
void VirtualDrive::Pace(double micros, double speed) {
  if (speed > 0 && micros > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(micros * speed)));
  }
  // Taken after the sleep, so that the sleep is not counted as idle time by the next NoteIdle.
  lastEnd_ = SteadyMicros();
}

// Tells whether the statement still fires on this sector and uses up one of its times. With times
// = 2 the first call adds the key with count 1, the second raises it to 2, and the third returns
// false. A negative count fires without limit and is not tracked.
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

// True only on the first call for an event, which also marks it as fired. Check that the event is
// due before calling, or it is used up without happening.
bool VirtualDrive::FireOnce(const DriveEvent& event) {
  const std::string key = std::to_string(static_cast<int>(event.kind)) + ":" +
                          std::to_string(event.after) + ":" + event.file;
  if (std::find(firedEvents_.begin(), firedEvents_.end(), key) != firedEvents_.end()) return false;
  firedEvents_.push_back(key);
  return true;
}

// ---- VirtualDevice ------------------------------------------------------------------------

class VirtualDevice final : public DiskDevice {
 public:
  VirtualDevice(std::shared_ptr<VirtualDrive> drive, DeviceAccess access)
      : drive_(std::move(drive)), access_(access) {}
  // Close does nothing once closed_ is set, so an explicit Close or a failed Open may come before
  // this.
  ~VirtualDevice() override { Close(); }

  USHORT Open();

  USHORT Read(ULONG position, std::span<BYTE> data, ULONG* moved) override;
  USHORT Write(ULONG position, std::span<const BYTE> data, bool verify, ULONG* moved) override;
  void NoteSeek(ULONG position) override;
  USHORT ReadMedium(ULONG position, std::span<BYTE> data) override;
  USHORT Lock() override;
  USHORT Unlock() override;
  USHORT GetParams(BYTE command, BIOSPARAMETERBLOCK* record) override;
  USHORT SetParams(BYTE command, const BIOSPARAMETERBLOCK& record) override;
  USHORT BeginFormat() override;
  USHORT FormatTrack(const TRACKFORMAT& packet) override;
  USHORT WriteTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) override;
  USHORT ReadTrack(const TRACKLAYOUT& packet, std::span<BYTE> data) override;
  USHORT VerifyTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) override;
  USHORT RedetermineMedia() override;
  USHORT Close() override;

 private:
  // Cylinder and head count from 0, sector from 1, as in the ID fields on the track.
  struct Place {
    USHORT cylinder, head, sector;
  };
  // kVerify reads from the medium and compares only when expected data is given.
  enum class Pass { kRead, kWrite, kVerify };

  // Everything below runs with the drive's mutex held.
  USHORT LoadMedium();
  void DetermineLayout();
  // Parameters set with USE_THIS_BPB replace the medium's own layout until they are reset. They
  // change how Transfer splits positions into tracks, not what the medium holds.
  const BIOSPARAMETERBLOCK& TransferLayout() const { return record_ ? *record_ : layout_; }
  // The medium in the drive: its cylinders, heads and sectors per track.
  const MediumSpec& Geometry() const { return SpecOf(medium_); }
  // A query open (DeviceAccess::kQuery): no lock, no lines of its own in the record.
  bool IsQueryOpen() const { return access_ == DeviceAccess::kQuery; }
  bool LogToFile() const { return plan_.log || EnvironmentLog(); }
  double Speed() const { return speed_; }
  // Needs driveSpec_, so it may be called only after LoadMedium has succeeded once.
  DriveTimer& Timer() { return drive_->TimerFor(*driveSpec_); }
  // Every operation starts with Begin (the idle time since the last one reaches the motor)
  // and ends with Finish (recorded, paced).
  double Begin() {
    // The idle time goes in before the clock is read; the other way round, Finish would take it
    // for part of the operation and sleep through it.
    drive_->NoteIdle(Speed());
    return drive_->DeviceTimeMicrosLocked();
  }
  USHORT Finish(const std::string& line, USHORT result, double before);
  // The sector's byte offset in the image file; 0, or why the sector at that place cannot be
  // reached at all.
  USHORT SectorOffset(const Place& place, ULONG* offset) const;
  // Returns the error of the first planned fault that fires at this place, or NO_ERROR.
  USHORT Fault(FaultKind kind, const Place& place);
  // How many statements before this one say the same.
  int RepeatOf(size_t index) const;
  // One sector of one pass at a place of the medium.
  USHORT Sector(Pass pass, const Place& place, BYTE* data, const BYTE* expected);
  // Sectors of a run on one track, with their time on the track.
  USHORT Run(Pass pass, USHORT cylinder, USHORT head, std::span<const USHORT> sectors, BYTE* data,
             const BYTE* expected);
  USHORT Transfer(Pass pass, ULONG position, ULONG length, BYTE* data, const BYTE* expected,
                  ULONG* moved);
  USHORT TrackTransfer(Pass pass, const TRACKLAYOUT& packet, BYTE* data, const BYTE* expected);
  USHORT Writable() const;
  USHORT RemakeMedium(DiskMedium medium);
  // Why this open refuses to go on: the drive gone (21), or another diskette put in since the
  // medium was last determined (34).
  USHORT Refusal() const;
  // Refusal, else counts one transfer and lets the plan's events that are due happen.
  USHORT CountTransfer();
  void ChangeDiskette(const std::string& file);
  void SavePlan();
  // The timing of a run by the sectors' places on their track (sectororder.h).
  void TimeRun(Pass pass, USHORT cylinder, USHORT head, std::span<const USHORT> sectors);
  bool DriverModel() const { return plan_.timing == DriveTiming::kFloppyDriver; }
  // The driver's read: from the first sector asked for to the end of the cylinder, unless its
  // track buffer holds them all.
  void DriverRead(USHORT cylinder, USHORT head, std::span<const USHORT> sectors);
  // What the device does before a read-back: the driver's buffer goes once something was written.
  void FlushBeforeReadBack();
  void LayTrack(const TRACKFORMAT& packet);

  std::shared_ptr<VirtualDrive> drive_;
  DeviceAccess access_;
  int fd_ = -1;
  bool fileWritable_ = false;
  // Whether this open holds the file lock; Unlock only releases one that was taken here.
  bool locked_ = false;
  bool closed_ = false;
  // Set by BeginFormat and cleared by each successful SetParams; FormatTrack refuses to work
  // without it.
  bool formatBegun_ = false;
  FaultPlan plan_;
  double speed_ = 0;
  DiskMedium medium_ = DiskMedium::k1440K;
  // Null until LoadMedium has told the medium and, from it or the plan, the drive type.
  const DriveSpec* driveSpec_ = nullptr;
  bool readable_ = false;  // the drive takes the medium
  // True when the boot sector could be read, even if its parameter block was unusable and the
  // standard layout stands in for it.
  bool layoutKnown_ = false;
  ULONG generation_ = 0;       // the drive's diskette when the medium was determined
  BIOSPARAMETERBLOCK layout_;  // the medium's own
  // The parameters in force when the caller has set some; empty means layout_ applies.
  std::optional<BIOSPARAMETERBLOCK> record_;
  // Which sector lies at which place on each track; it affects timing only, since the image file
  // keeps sectors in number order.
  SectorOrder order_;
};

// Passes result through, so callers can return it directly. An empty line keeps the operation out
// of the record but it is still paced.
USHORT VirtualDevice::Finish(const std::string& line, USHORT result, double before) {
  if (!IsQueryOpen() && !line.empty()) drive_->Record(line, result, LogToFile());
  // A failed open may end before any timer exists; the operation then counts as taking no time.
  const double now = drive_->timer_ ? drive_->timer_->NowMicros() : before;
  drive_->Pace(now - before, Speed());
  return result;
}

// Rereads the plan and tells the medium from the image. The plan comes first because it sets the
// speed and may say that there is no diskette. On an early return the members not yet reached keep
// their former values.
USHORT VirtualDevice::LoadMedium() {
  const std::string& image = drive_->image();
  std::string error;
  if (!LoadFaultPlan(image, &plan_, &error)) {
    std::fprintf(stderr, "trelvan: %s\n", error.c_str());
    return ERROR_GEN_FAILURE;
  }
  speed_ = SpeedFor(plan_);
  if (plan_.noDiskette) return ERROR_NOT_READY;
  struct stat info {};
  if (stat(image.c_str(), &info) != 0) return ERROR_NOT_READY;
  // The size of the file alone tells the medium; its contents are not looked at here.
  const auto medium = MediumOfSize(static_cast<ULONG>(info.st_size));
  if (!S_ISREG(info.st_mode) || !medium) {
    std::fprintf(stderr, "trelvan: %s: not a diskette image (360K, 720K, 1.2M, 1.44M or 1.68M)\n",
                 image.c_str());
    return ERROR_GEN_FAILURE;
  }
  medium_ = *medium;
  // An unreadable sector order is only reported: it bears on timing, not on data, so the open goes
  // on.
  if (!LoadSectorOrder(image, SpecOf(medium_).sectorsPerTrack, &order_, &error)) {
    std::fprintf(stderr, "trelvan: %s\n", error.c_str());
  }
  // A negative type in the plan means none was given, and the usual drive for the medium is taken.
  const BYTE type =
      plan_.driveType >= 0 ? static_cast<BYTE>(plan_.driveType) : DefaultDriveTypeFor(medium_);
  driveSpec_ = DriveOfType(type);
  readable_ = DriveTakes(*driveSpec_, medium_);
  return NO_ERROR;
}

// Starts from the standard record of the medium, or of the drive's biggest medium when it cannot
// take this one, and lets a usable boot sector override it. Needs fd_ open and LoadMedium done.
// Parameters set by the caller stay in force.
void VirtualDevice::DetermineLayout() {
  layout_ = MediumRecordOf(readable_ ? medium_ : driveSpec_->biggestMedium);
  layoutKnown_ = false;
  BYTE boot[512];
  // Reads the file directly, so planned sector faults do not fire here and no time is charged;
  // callers charge it where a real drive would read.
  if (readable_ && !plan_.unformatted[0] && ReadAt(fd_, 0, boot, sizeof boot)) {
    layoutKnown_ = true;
    BIOSPARAMETERBLOCK fromBoot;
    // The parameter block starts at byte 11 of the boot sector; bytes 11 to 35 are copied.
    std::copy(boot + 11, boot + 36, fromBoot.raw.begin());  // the 25 bytes of the BPB
    if (UsableLayout(fromBoot)) layout_ = fromBoot;
  }
  // Set after the choice above, because the cylinder count follows from whichever layout won, and
  // a boot sector holds neither this nor the two drive fields below.
  layout_.setCylinders(layout_.mediumCylinders());
  layout_.setDeviceType(driveSpec_->deviceType);
  layout_.setDeviceAttributes(driveSpec_->deviceType == DEVTYPE_48TPI ? 0 : kChangeLineAttribute);
}

// Loads the medium, opens the file, checks for a lock held by another open and then determines the
// layout. Begin cannot be used here, as the speed is known only once LoadMedium has read the plan.
USHORT VirtualDevice::Open() {
  std::lock_guard lock(drive_->mutex_);
  const double before = drive_->DeviceTimeMicrosLocked();
  const char* name = access_ == DeviceAccess::kQuery  ? "query"
                     : access_ == DeviceAccess::kRead ? "open read"
                                                      : "open readwrite";
  USHORT result = LoadMedium();
  if (result == NO_ERROR) {
    const std::string& image = drive_->image();
    // Locks need a descriptor open for writing; a read-only file is a write-protected diskette.
    fd_ = open(image.c_str(), O_RDWR | O_CLOEXEC);
    fileWritable_ = fd_ >= 0;
    if (fd_ < 0) fd_ = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is from the second, read-only attempt. No permission even to read is an access error;
    // any other failure looks like an empty drive.
    if (fd_ < 0 && errno == EACCES) {
      std::fprintf(stderr, "trelvan: %s: %s\n", image.c_str(), std::strerror(errno));
      result = ERROR_ACCESS_DENIED;
    } else if (fd_ < 0) {
      result = ERROR_NOT_READY;
    }
  }
  // A query takes no lock and ignores those of others, so an image in use can still be looked at.
  if (result == NO_ERROR && !IsQueryOpen()) {
    struct flock probe {};
    probe.l_type = fileWritable_ ? F_WRLCK : F_RDLCK;
    probe.l_whence = SEEK_SET;
    // This only asks whether the lock could be had; Lock takes it. Open file description locks
    // belong to the open, not the process, so two opens within one program conflict as well. They
    // require l_pid to be 0, which the empty braces ensure.
    if (fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
      result = ERROR_SHARING_VIOLATION;
    }
  }
  if (result == NO_ERROR && drive_->gone_) result = ERROR_NOT_READY;
  if (result == NO_ERROR) {
    drive_->NoteIdle(Speed());
    generation_ = drive_->generation_;
    DetermineLayout();
  } else {
    // Keeps the destructor's Close from closing a descriptor that is not there and from recording
    // a "close" for an open that failed.
    closed_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // A query leaves this one line; its reads are not recorded one by one.
  if (IsQueryOpen()) drive_->Record(name, result, LogToFile());
  return Finish(name, result, before);
}

// Closing a second time succeeds and leaves no second line in the record.
USHORT VirtualDevice::Close() {
  if (closed_) return NO_ERROR;
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  closed_ = true;
  locked_ = false;
  close(fd_);  // releases the lock of this open
  fd_ = -1;
  return Finish("close", NO_ERROR, before);
}

// On a 1.44M medium with 2 heads and 18 sectors per track, cylinder 1, head 0, sector 1 lies at
// ((1 x 2 + 0) x 18 + 1 - 1) x 512 = byte 18432.
USHORT VirtualDevice::SectorOffset(const Place& place, ULONG* offset) const {
  const MediumSpec& geometry = Geometry();
  // Judged by the medium's own geometry, not by the parameters in force. The range checks must
  // stay in front of the lookup in unformatted, which they keep within the array.
  if (!readable_ || place.cylinder >= geometry.cylinders || place.head >= geometry.heads ||
      place.sector < 1 || place.sector > geometry.sectorsPerTrack ||
      plan_.unformatted[place.cylinder * 2 + place.head]) {
    return ERROR_SECTOR_NOT_FOUND;
  }
  *offset = ((ULONG{place.cylinder} * geometry.heads + place.head) * geometry.sectorsPerTrack +
             place.sector - 1) *
            512;
  return NO_ERROR;
}

// A statement names either one cylinder, head and sector or a range of sector numbers from the
// start of the medium, so the place is worked out in both forms.
USHORT VirtualDevice::Fault(FaultKind kind, const Place& place) {
  const MediumSpec& geometry = Geometry();
  const ULONG sector =
      (ULONG{place.cylinder} * geometry.heads + place.head) * geometry.sectorsPerTrack +
      place.sector - 1;
  const auto& faults = plan_.faults;
  for (size_t i = 0; i < faults.size(); ++i) {
    const SectorFault& fault = faults[i];
    if (fault.kind != kind) continue;
    const bool hit = fault.chs ? (fault.cylinder == place.cylinder && fault.head == place.head &&
                                  fault.sector == place.sector)
                               : (sector >= fault.first && sector <= fault.last);
    // Only a hit uses up a count. A statement that is used up lets the search go on to later ones
    // for the same sector.
    if (hit && drive_->ConsumeFault(fault, RepeatOf(i), sector)) return fault.error;
  }
  return NO_ERROR;
}

// Gives identical statements different keys in ConsumeFault: if statements 0 and 3 say the same,
// they get 0 and 1, and each has its own count.
int VirtualDevice::RepeatOf(size_t index) const {
  const SectorFault& fault = plan_.faults[index];
  const auto same = [&](const SectorFault& other) {
    return other.kind == fault.kind && other.chs == fault.chs && other.first == fault.first &&
           other.last == fault.last && other.cylinder == fault.cylinder &&
           other.head == fault.head && other.sector == fault.sector && other.times == fault.times &&
           other.error == fault.error;
  };
  return static_cast<int>(
      std::count_if(plan_.faults.begin(), plan_.faults.begin() + static_cast<long>(index), same));
}

// Reachability is checked first, then the planned fault, then the file. A planned write fault
// therefore leaves the sector's old bytes in place.
USHORT VirtualDevice::Sector(Pass pass, const Place& place, BYTE* data, const BYTE* expected) {
  ULONG offset = 0;
  if (const USHORT unreachable = SectorOffset(place, &offset)) return unreachable;
  switch (pass) {
    case Pass::kRead:
      if (const USHORT failure = Fault(FaultKind::kRead, place)) return failure;
      return ReadAt(fd_, offset, data, 512) ? NO_ERROR : ERROR_READ_FAULT;
    case Pass::kWrite:
      if (const USHORT failure = Fault(FaultKind::kWrite, place)) return failure;
      return WriteAt(fd_, offset, data, 512) ? NO_ERROR : ERROR_WRITE_FAULT;
    case Pass::kVerify: {
      if (const USHORT failure = Fault(FaultKind::kVerify, place)) return failure;
      BYTE actual[512];
      if (!ReadAt(fd_, offset, actual, 512)) return ERROR_READ_FAULT;
      // Without expected data the sector only has to be readable; with it, a difference is
      // reported as a CRC error.
      if (expected != nullptr && std::memcmp(actual, expected, 512) != 0) return ERROR_CRC;
      return NO_ERROR;
    }
  }
  return ERROR_GEN_FAILURE;
}

USHORT VirtualDevice::Run(Pass pass, USHORT cylinder, USHORT head, std::span<const USHORT> sectors,
                          BYTE* data, const BYTE* expected) {
  USHORT result = NO_ERROR;
  size_t done = 0;
  // Stops after the first failure, but the step still counts the failed sector: if the third of 18
  // fails, done is 3.
  for (; done < sectors.size() && result == NO_ERROR; ++done) {
    const Place place{cylinder, head, sectors[done]};
    result = Sector(pass, place, data == nullptr ? nullptr : data + done * 512,
                    expected == nullptr ? nullptr : expected + done * 512);
  }
  // The failed sector is included because the head had to pass over it to find the failure.
  TimeRun(pass, cylinder, head, sectors.first(done));
  return result;
}

void VirtualDevice::TimeRun(Pass pass, USHORT cylinder, USHORT head,
                            std::span<const USHORT> sectors) {
  // The time on the track: up to the last sector handled; a drive without the cylinder or
  // medium still turns and seeks.
  const MediumSpec& geometry = Geometry();
  // The head cannot step past the last cylinder: a request for cylinder 80 of an 80-cylinder
  // medium is timed as a seek to 79.
  const USHORT reached = std::min<USHORT>(cylinder, static_cast<USHORT>(geometry.cylinders - 1));
  // In the driver model reads and verifies go through the track buffer; writes go on to the medium
  // below.
  if (DriverModel() && pass != Pass::kWrite) return DriverRead(reached, head, sectors);
  const int track = reached * 2 + (head & 1);
  USHORT places[kMaxSectorsPerTrack];
  size_t n = 0;
  for (; n < sectors.size() && n < kMaxSectorsPerTrack; ++n) {
    const USHORT s = sectors[n];
    // A sector number the track does not have has no place of its own, so it is timed as the first
    // one.
    places[n] = s >= 1 && s <= geometry.sectorsPerTrack
                    ? static_cast<USHORT>(order_.PlaceOf(track, s))
                    : static_cast<USHORT>(0);
  }
  if (DriverModel() && n > 0) {
    // Lets the next read-back know that the driver's buffer must go.
    drive_->writtenSinceFlush_ = true;
    if (!IsQueryOpen()) {
      // Cylinder, head, first sector and number of sectors: a whole 18-sector track is "fdc write
      // 5/1/1/18".
      drive_->Record("fdc write " + JoinedBySlashes({reached, head, sectors[0], ULONG(n)}),
                     NO_ERROR, LogToFile());
    }
  }
  Timer().TransferPlaces(medium_, reached, std::span<const USHORT>(places, n),
                         plan_.timing == DriveTiming::kAnyOrder);
}

void VirtualDevice::DriverRead(USHORT cylinder, USHORT head, std::span<const USHORT> sectors) {
  const int perTrack = Geometry().sectorsPerTrack;
  const int heads = Geometry().heads;
  int from = heads * perTrack;
  // The lowest sector asked for, counted from 0 over both heads of the cylinder. With 18 sectors
  // per track, head 1 and sector 4 give 18 + 3 = 21.
  for (USHORT s : sectors) from = std::min(from, (head & 1) * perTrack + std::max(1, int(s)) - 1);
  // Nothing to read still moves the head to the cylinder.
  if (sectors.empty()) {
    Timer().Seek(medium_, cylinder);
    return;
  }
  // The buffer runs from bufferFrom_ to the end of the cylinder, so anything starting at or after
  // that point costs no time.
  if (drive_->bufferCylinder_ == cylinder && drive_->bufferFrom_ <= from) return;
  USHORT places[2 * kMaxSectorsPerTrack];
  size_t n = 0;
  // The read goes on to the end of the cylinder, across both heads if it starts on the first;
  // hence the array for two tracks.
  for (int i = from; i < heads * perTrack; ++i) {
    places[n++] =
        static_cast<USHORT>(order_.PlaceOf(cylinder * 2 + i / perTrack, i % perTrack + 1));
  }
  Timer().TransferPlaces(medium_, cylinder, std::span<const USHORT>(places, n), false);
  drive_->bufferCylinder_ = cylinder;
  drive_->bufferFrom_ = from;
  if (!IsQueryOpen()) {
    // From 21 with 18 sectors per track is written as head 21 / 18 = 1 and sector 21 % 18 + 1 = 4.
    drive_->Record("fdc read " + JoinedBySlashes({cylinder, ULONG(from / perTrack),
                                                  ULONG(from % perTrack + 1)}),
                   NO_ERROR, LogToFile());
  }
}

// Without this a verify after a write would be served from the buffer and take no time. If nothing
// was written, the buffer stays valid and is kept.
void VirtualDevice::FlushBeforeReadBack() {
  if (!DriverModel() || !drive_->writtenSinceFlush_) return;
  // No cylinder has the number -1, so the next driver read goes to the medium.
  drive_->bufferCylinder_ = -1;
  drive_->writtenSinceFlush_ = false;
}

// Splits a byte range into runs that each stay on one track. With 18 sectors per track, 2048 bytes
// from 8192 start at sector 16: first sectors 17 and 18 of head 0, then 1 and 2 of head 1, both on
// cylinder 0.
USHORT VirtualDevice::Transfer(Pass pass, ULONG position, ULONG length, BYTE* data,
                               const BYTE* expected, ULONG* moved) {
  *moved = 0;
  if (position % 512 != 0 || length % 512 != 0) return ERROR_INVALID_PARAMETER;
  const BIOSPARAMETERBLOCK& layout = TransferLayout();
  const ULONG spt = layout.sectorsPerTrack();
  const ULONG heads = layout.heads();
  const ULONG total = LayoutSectors(layout);
  ULONG sector = position / 512;
  // A read may end early at the end of the medium; a write must fit on it whole.
  if (pass == Pass::kWrite && sector + length / 512 > total) return ERROR_SECTOR_NOT_FOUND;
  // A read that starts at or past the end finds nothing to do and succeeds with 0 bytes moved.
  const ULONG end = std::min<ULONG>(total, sector + length / 512);
  ULONG done = 0;
  while (sector < end) {
    const auto cylinder = static_cast<USHORT>(sector / spt / heads);
    const auto head = static_cast<USHORT>(sector / spt % heads);
    const ULONG place = sector % spt;
    const ULONG count = std::min<ULONG>(spt - place, end - sector);
    USHORT numbers[kMaxSectorsPerTrack];
    for (ULONG i = 0; i < count; ++i) numbers[i] = static_cast<USHORT>(place + i + 1);
    const USHORT result = Run(pass, cylinder, head, std::span<const USHORT>(numbers, count),
                              data == nullptr ? nullptr : data + done * 512,
                              expected == nullptr ? nullptr : expected + done * 512);
    // *moved stays 0 on a failure, even though earlier tracks of the same call may already have
    // been written or read.
    if (result != NO_ERROR) return result;
    sector += count;
    done += count;
  }
  *moved = done * 512;
  return NO_ERROR;
}

// An open without write access is refused before write protection is looked at, so it gets the
// access error even on a protected diskette.
USHORT VirtualDevice::Writable() const {
  if (access_ != DeviceAccess::kReadWrite) return ERROR_ACCESS_DENIED;
  if (plan_.writeProtected || !fileWritable_) return ERROR_WRITE_PROTECT;
  return NO_ERROR;
}

// A drive that is gone comes first, as determining the medium anew cannot bring it back.
USHORT VirtualDevice::Refusal() const {
  if (drive_->gone_) return ERROR_NOT_READY;
  return generation_ == drive_->generation_ ? USHORT{NO_ERROR} : USHORT{ERROR_WRONG_DISK};
}

// Refused transfers are not counted. The count belongs to the drive, so it runs on over several
// opens.
USHORT VirtualDevice::CountTransfer() {
  if (const USHORT refused = Refusal()) return refused;
  // The number of transfers before this one: an event with after = 3 happens as the fourth
  // transfer begins.
  const ULONG done = drive_->transfers_++;
  for (const DriveEvent& event : plan_.events) {
    // The due check stands first because FireOnce marks the event as happened.
    if (done < event.after || !drive_->FireOnce(event)) continue;
    if (event.kind == DriveEvent::Kind::kGone) {
      drive_->gone_ = true;
    } else {
      ChangeDiskette(event.file);
      // Each open of this drive now differs from the drive's generation and is refused until it
      // determines the medium again, also when the same diskette went back in.
      ++drive_->generation_;
    }
    // One event per transfer, and the transfer that sets it off fails with it; a second event that
    // is due waits for a later one.
    return Refusal();
  }
  return NO_ERROR;
}

// A relative name is looked up beside the image. If the copy fails, that is only reported, and the
// caller still counts the change of diskette.
void VirtualDevice::ChangeDiskette(const std::string& file) {
  if (file.empty()) return;  // the same diskette taken out and put back
  namespace fs = std::filesystem;
  const fs::path image(drive_->image());
  const fs::path source =
      fs::path(file).is_absolute() ? fs::path(file) : image.parent_path() / file;
  // In place, so that every open of the image sees the new diskette.
  std::error_code error;
  fs::copy_file(source, image, fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "trelvan: %s: %s\n", source.c_str(), error.message().c_str());
  }
}

USHORT VirtualDevice::Read(ULONG position, std::span<BYTE> data, ULONG* moved) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  const auto length = static_cast<ULONG>(data.size());
  *moved = 0;
  USHORT result = CountTransfer();
  if (result == NO_ERROR)
    result = Transfer(Pass::kRead, position, length, data.data(), nullptr, moved);
  return Finish("read " + JoinedBySlashes({position, length}), result, before);
}

// With verify, the data is written in full first and then read back and compared.
USHORT VirtualDevice::Write(ULONG position, std::span<const BYTE> data, bool verify, ULONG* moved) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  const auto length = static_cast<ULONG>(data.size());
  *moved = 0;
  // The buffer is not changed; the passes take a plain pointer for the read side.
  BYTE* bytes = const_cast<BYTE*>(data.data());
  // Counted before the check for write access, so planned events also come due on a diskette that
  // cannot be written.
  USHORT result = CountTransfer();
  if (result == NO_ERROR) result = Writable();
  if (result == NO_ERROR) result = Transfer(Pass::kWrite, position, length, bytes, nullptr, moved);
  if (result == NO_ERROR && verify) {
    ULONG verified = 0;
    FlushBeforeReadBack();
    result = Transfer(Pass::kVerify, position, *moved, nullptr, data.data(), &verified);
    // A failed verify reports nothing as moved, though the bytes are on the medium.
    if (result != NO_ERROR) *moved = 0;
  }
  return Finish("write " + JoinedBySlashes({position, length}), result, before);
}

// Only recorded: the position is not checked and the head does not move until the next transfer.
void VirtualDevice::NoteSeek(ULONG position) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  Finish("seek " + std::to_string(position), NO_ERROR, before);
}

// Unlike Read, this does not count as a transfer, so it sets off no planned events and does not
// refuse a changed diskette.
USHORT VirtualDevice::ReadMedium(ULONG position, std::span<BYTE> data) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  if (position % 512 != 0 || data.size() % 512 != 0) return ERROR_INVALID_PARAMETER;
  const MediumSpec& geometry = Geometry();
  ULONG moved = 0;
  USHORT result = NO_ERROR;
  // By the medium's own geometry, whatever the parameters in force.
  const std::optional<BIOSPARAMETERBLOCK> saved = record_;
  // Transfer works by record_, so the medium's own record is put there for this one call. Nothing
  // may return between here and the line that puts the saved one back.
  record_ = MediumRecordOf(medium_);
  // The range must fit on the medium whole, where Transfer would quietly shorten it.
  if (position / 512 + data.size() / 512 > geometry.totalSectors()) result = ERROR_SECTOR_NOT_FOUND;
  if (result == NO_ERROR) {
    result = Transfer(Pass::kRead, position, static_cast<ULONG>(data.size()), data.data(), nullptr,
                      &moved);
  }
  record_ = saved;
  return Finish("", result, before);
}

// Succeeds without doing anything for a query open or when the lock is already held.
USHORT VirtualDevice::Lock() {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = NO_ERROR;
  if (!IsQueryOpen() && !locked_) {
    struct flock request {};
    // A write lock needs a descriptor open for writing, so a read-only file gets a shared one.
    request.l_type = fileWritable_ ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    // This command does not wait: a lock held by another open fails it at once.
    if (fcntl(fd_, F_OFD_SETLK, &request) == 0) {
      locked_ = true;
    } else {
      result = ERROR_SHARING_VIOLATION;
    }
  }
  return Finish("lock", result, before);
}

USHORT VirtualDevice::Unlock() {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  if (locked_) {
    struct flock request {};
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    fcntl(fd_, F_OFD_SETLK, &request);
    locked_ = false;
  }
  return Finish("unlock", NO_ERROR, before);
}

// Answers from what was last determined. Only a drive that is gone is refused, not one with a
// changed diskette.
USHORT VirtualDevice::GetParams(BYTE command, BIOSPARAMETERBLOCK* record) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = NO_ERROR;
  if (drive_->gone_) {
    result = ERROR_NOT_READY;
  } else if (command == GET_BPB_FROM_MEDIUM) {
    // The drive reads the boot sector to tell the medium.
    Timer().Transfer(medium_, 0, 0, 1);
    if (layoutKnown_) {
      *record = layout_;
    } else {
      // What every drive gives for a diskette it cannot read a boot sector from: no sector
      // there to read (unformatted, or unreadable).
      result = ERROR_SECTOR_NOT_FOUND;
    }
  } else if (command == BUILD_BPB_FROM_MEDIUM) {
    *record = MediumRecordOf(driveSpec_->biggestMedium);
    // This describes the drive, not the diskette in it: the record of its biggest medium with the
    // drive's own cylinders and type.
    record->setCylinders(driveSpec_->cylinders);
    record->setDeviceType(driveSpec_->deviceType);
    record->setDeviceAttributes(layout_.deviceAttributes());
  } else {
    result = ERROR_INVALID_PARAMETER;
  }
  return Finish("getparams " + std::to_string(command), result, before);
}

// Either command, when it succeeds, ends a format in progress, so BeginFormat has to be called
// after it.
USHORT VirtualDevice::SetParams(BYTE command, const BIOSPARAMETERBLOCK& record) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = NO_ERROR;
  if (command == USE_THIS_BPB) {
    // A record that fails this check leaves the former parameters in force.
    if (UsableLayout(record)) {
      record_ = record;
      formatBegun_ = false;
    } else {
      result = ERROR_INVALID_PARAMETER;
    }
  } else if (command == BUILD_BPB_FROM_MEDIUM) {
    record_.reset();
    formatBegun_ = false;
    // The boot sector is read again, as it may have been written since the layout was last
    // determined.
    DetermineLayout();
  } else {
    result = ERROR_INVALID_PARAMETER;
  }
  return Finish("setparams " + std::to_string(command), result, before);
}

// Touches nothing on the medium; it only allows FormatTrack from here on.
USHORT VirtualDevice::BeginFormat() {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  formatBegun_ = true;
  return Finish("beginformat", NO_ERROR, before);
}

// The size is changed before any member, so a failure leaves the state as it was. The new marks
// reach the plan file when FormatTrack saves them after laying its first track.
USHORT VirtualDevice::RemakeMedium(DiskMedium medium) {
  // Another density or track count: the whole diskette is laid down anew, track by track; what
  // is not formatted yet cannot be read.
  // A file that cannot take the new size (disk full, file-size limit) leaves the diskette as
  // it was, and the format fails with what stopped it.
  if (ftruncate(fd_, static_cast<off_t>(SpecOf(medium).bytes())) != 0) {
    // Saved at once, because fprintf may change errno.
    const int error = errno;
    std::fprintf(stderr, "trelvan: %s: %s\n", drive_->image().c_str(), std::strerror(error));
    const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
    return full ? DosErrorFromErrno(error) : USHORT{ERROR_WRITE_FAULT};
  }
  medium_ = medium;
  order_.Reset();
  // Tracks are numbered cylinder x 2 + head, so 80 cylinders mark 0 to 159 as unformatted and
  // clear the rest.
  for (int t = 0; t < kPlanTracks; ++t) plan_.unformatted[t] = t < SpecOf(medium).cylinders * 2;
  return NO_ERROR;
}

void VirtualDevice::SavePlan() {
  // The file may have been edited since the open (trelvan-vdisk set): keep what it says now and
  // change only which tracks are formatted.
  FaultPlan current;
  std::string error;
  // If the file cannot be read or parsed now, the plan this open has in memory is written instead.
  if (!LoadFaultPlan(drive_->image(), &current, &error)) current = plan_;
  std::copy(plan_.unformatted, plan_.unformatted + kPlanTracks, current.unformatted);
  if (!SaveFaultPlan(drive_->image(), current, Geometry().cylinders, &error)) {
    std::fprintf(stderr, "trelvan: %s\n", error.c_str());
  }
}

// Checks the request, settles which medium it makes, fills the track and, unless only a format was
// asked for, verifies it. No file is touched before all the checks have passed.
USHORT VirtualDevice::FormatTrack(const TRACKFORMAT& packet) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  const USHORT cylinder = packet.cylinder;
  const USHORT head = packet.head;
  const USHORT sectors = packet.sectors;
  const std::string line = "format " + JoinedBySlashes({cylinder, head});
  USHORT result = Refusal();
  if (result == NO_ERROR) result = Writable();
  if (result == NO_ERROR && !formatBegun_) result = ERROR_BAD_COMMAND;
  if (result == NO_ERROR && (sectors < 1 || sectors > kMaxSectorsPerTrack || head > 1)) {
    result = ERROR_INVALID_PARAMETER;
  }
  // Every ID of the table belongs to this track, 512-byte sectors numbered 1 to n.
  bool seen[kMaxSectorsPerTrack + 1] = {};
  for (USHORT i = 0; result == NO_ERROR && i < sectors; ++i) {
    const auto& id = packet.table[i];
    // Size code 2 stands for 128 x 2 x 2 = 512 bytes. As there are n IDs, each from 1 to n and
    // none seen twice, every sector number is present once.
    if (id.cylinder != static_cast<BYTE>(cylinder) || id.head != head || id.sizeCode != 2 ||
        id.sector < 1 || id.sector > sectors || seen[id.sector]) {
      result = ERROR_INVALID_PARAMETER;
    } else {
      seen[id.sector] = true;
    }
  }
  std::optional<DiskMedium> medium;
  if (result == NO_ERROR) {
    // The drive and the number of sectors together tell the medium, since the packet does not name
    // one.
    medium = MediumFormattedWith(*driveSpec_, sectors);
    // Eight-sector diskettes (160K, 320K) are kept in the file of the nine-sector medium, a
    // track in each track's place.
    if (!medium && sectors == 8) medium = MediumFormattedWith(*driveSpec_, 9);
    if (!medium || cylinder >= SpecOf(*medium).cylinders) result = ERROR_GEN_FAILURE;
  }
  // Also when the size is unchanged but the drive could not read the old medium: after the format
  // it can.
  if (result == NO_ERROR && (*medium != medium_ || !readable_)) {
    result = RemakeMedium(*medium);
    if (result == NO_ERROR) readable_ = true;
  }
  if (result != NO_ERROR) return Finish(line, result, before);

  Timer().Format(medium_, cylinder);
  LayTrack(packet);
  const std::vector<BYTE> fill(ULONG{sectors} * 512, kFormatFill);
  // Tracks are spaced by the medium's sectors, not the packet's: eight sectors on a nine-sector
  // medium fill 4096 of the track's 4608 bytes.
  const ULONG offset =
      (ULONG{cylinder} * Geometry().heads + head) * Geometry().sectorsPerTrack * 512;
  if (!WriteAt(fd_, offset, fill.data(), fill.size()))
    return Finish(line, ERROR_WRITE_FAULT, before);
  // The plan is saved only when this track's mark changes; formatting an already formatted track
  // leaves the plan file alone.
  if (plan_.unformatted[cylinder * 2 + head]) {
    plan_.unformatted[cylinder * 2 + head] = false;
    SavePlan();
  }
  if ((packet.command & kFormatOnly) != 0) return Finish(line, NO_ERROR, before);
  // The verify half of the operation reads the new track once.
  FlushBeforeReadBack();
  USHORT numbers[kMaxSectorsPerTrack];
  for (USHORT i = 0; i < sectors; ++i) numbers[i] = static_cast<USHORT>(i + 1);
  // Compares with the fill just written, and planned verify faults can strike here, which fails
  // the format of the track.
  result = Run(Pass::kVerify, cylinder, head, std::span<const USHORT>(numbers, sectors), nullptr,
               fill.data());
  return Finish(line, result, before);
}

// Notes the order of the sectors round the track, for timing. Otherwise the packet's table gives
// it, entry 0 being the first place.
void VirtualDevice::LayTrack(const TRACKFORMAT& packet) {
  // The driver lays down its own order, whatever the table says.
  const int track = packet.cylinder * 2 + packet.head;
  const int sectors = packet.sectors;
  unsigned char fromIndex[kMaxSectorsPerTrack];
  if (DriverModel()) {
    FloppyDriverLayout(packet.cylinder, packet.head, sectors, fromIndex);
    // What the buffer held may be from the track just overwritten.
    drive_->bufferCylinder_ = -1;
    drive_->writtenSinceFlush_ = true;
  } else {
    for (int i = 0; i < sectors; ++i) fromIndex[i] = packet.table[i].sector;
  }
  const auto old = order_.place[size_t(track)];
  order_.Lay(track, fromIndex, sectors);
  // Formatting in the same order again does not rewrite the order file.
  if (order_.place[size_t(track)] == old) return;
  std::string error;
  if (!SaveSectorOrder(drive_->image(), order_, Geometry().cylinders * 2, sectors, &error)) {
    std::fprintf(stderr, "trelvan: %s\n", error.c_str());
  }
}

// Moves the sectors that the packet's table lists, from entry firstSector on. The buffer follows
// the order of the table, not the sector numbers: entry first + i uses the 512 bytes at i x 512.
USHORT VirtualDevice::TrackTransfer(Pass pass, const TRACKLAYOUT& packet, BYTE* data,
                                    const BYTE* expected) {
  const USHORT first = packet.firstSector;
  const USHORT count = packet.sectors;
  // The sum is computed as int, so two large 16-bit values cannot wrap round to a small one. It
  // keeps the table index and the array below in range.
  if (first + count > kMaxSectorsPerTrack || packet.head > 1) return ERROR_INVALID_PARAMETER;
  USHORT numbers[kMaxSectorsPerTrack];
  for (USHORT i = 0; i < count; ++i) {
    const auto& entry = packet.table[first + i];
    if (entry.size != 512) return ERROR_INVALID_PARAMETER;
    numbers[i] = entry.number;
  }
  // An empty request succeeds without moving the head.
  if (count == 0) return NO_ERROR;
  return Run(pass, packet.cylinder, packet.head, std::span<const USHORT>(numbers, count), data,
             expected);
}

USHORT VirtualDevice::WriteTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = CountTransfer();
  if (result == NO_ERROR) result = Writable();
  // The run goes by the packet's count, so the buffer must hold that many sectors; a longer one is
  // accepted and its rest ignored.
  if (result == NO_ERROR && data.size() < size_t{packet.sectors} * 512) {
    result = ERROR_INVALID_PARAMETER;
  }
  if (result == NO_ERROR) {
    // The cast only fits the shared parameter; a write pass does not change the buffer.
    result = TrackTransfer(Pass::kWrite, packet, const_cast<BYTE*>(data.data()), nullptr);
  }
  const USHORT cylinder = packet.cylinder, head = packet.head;
  return Finish(
      "writetrack " + JoinedBySlashes({cylinder, head, packet.firstSector, packet.sectors}), result,
      before);
}

USHORT VirtualDevice::ReadTrack(const TRACKLAYOUT& packet, std::span<BYTE> data) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = CountTransfer();
  if (result == NO_ERROR && data.size() < size_t{packet.sectors} * 512) {
    result = ERROR_INVALID_PARAMETER;
  }
  if (result == NO_ERROR) result = TrackTransfer(Pass::kRead, packet, data.data(), nullptr);
  const USHORT cylinder = packet.cylinder, head = packet.head;
  return Finish(
      "readtrack " + JoinedBySlashes({cylinder, head, packet.firstSector, packet.sectors}), result,
      before);
}

// Without data the sectors are only checked for being readable; with data they must match it.
USHORT VirtualDevice::VerifyTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  USHORT result = CountTransfer();
  if (result == NO_ERROR && !data.empty() && data.size() < size_t{packet.sectors} * 512) {
    result = ERROR_INVALID_PARAMETER;
  }
  if (result == NO_ERROR) {
    // The verify has to come from the medium if something was written since the last flush.
    FlushBeforeReadBack();
    result = TrackTransfer(Pass::kVerify, packet, nullptr, data.empty() ? nullptr : data.data());
  }
  const USHORT cylinder = packet.cylinder, head = packet.head;
  return Finish(
      "verifytrack " + JoinedBySlashes({cylinder, head, packet.firstSector, packet.sectors}),
      result, before);
}

// Accepts the diskette now in the drive and so ends the refusals after a change. Parameters set by
// the caller stay in force.
USHORT VirtualDevice::RedetermineMedia() {
  std::lock_guard lock(drive_->mutex_);
  const double before = Begin();
  // The diskette may have been changed (the file replaced, the plan edited): look again.
  USHORT result = drive_->gone_ ? USHORT{ERROR_NOT_READY} : LoadMedium();
  if (result == NO_ERROR) {
    struct stat named {
    }, held{};
    // LoadMedium looked at the path, while fd_ still holds the file opened before. If the image
    // was replaced by another file under the same name, device or inode differ and this descriptor
    // would read the old one.
    if (stat(drive_->image().c_str(), &named) == 0 && fstat(fd_, &held) == 0 &&
        (named.st_ino != held.st_ino || named.st_dev != held.st_dev)) {
      result = ERROR_NOT_READY;  // another file now: reopen to use it
    }
  }
  if (result == NO_ERROR) {
    // The buffer may hold sectors of the former diskette.
    drive_->bufferCylinder_ = -1;
    Timer().Transfer(medium_, 0, 0, 1);
    // From here on Refusal lets this open through again; other opens have to determine the medium
    // themselves.
    generation_ = drive_->generation_;
    DetermineLayout();
  }
  return Finish("redetermine", result, before);
}

// On failure *device is left as it was, and the half-opened device is destroyed here.
USHORT OpenVirtualDevice(const DriveDescription& drive, DeviceAccess access, DeviceHandle* device) {
  auto opened = std::make_unique<VirtualDevice>(VirtualDrive::For(drive.path), access);
  const USHORT result = opened->Open();
  if (result != NO_ERROR) return result;
  *device = std::move(opened);
  return NO_ERROR;
}
