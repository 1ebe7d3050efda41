/*
 * Keeps one drive map behind a mutex and gives the platform layer three callbacks that answer from
 * it. Lookup returns a copy of a drive's description, so the lock is not held while a device is
 * opened or a file system queried. InstallDrives fills the map before it registers the callbacks,
 * so the first call already finds the drives.
 */
#include "disk/services.h"

#include <cctype>
#include <mutex>

#include "disk/diskfile.h"
#include "disk/fsinfo.h"
#include "platform/fileobject.h"

namespace {

std::mutex mapMutex;
DriveMap installed;

std::optional<DriveDescription> Lookup(char letter) {
  std::lock_guard lock(mapMutex);
  const DriveDescription* drive = installed.Find(letter);
  return drive != nullptr ? std::optional<DriveDescription>(*drive) : std::nullopt;
}

USHORT OpenDrive(const char* name, USHORT openMode, std::unique_ptr<FileObject>* object) {
  // The tests stop at the first mismatch, so name[2] is not read when the name is one character
  // long.
  if (name == nullptr || name[0] == '\0' || name[1] != ':' || name[2] != '\0') {
    return ERROR_INVALID_DRIVE;
  }
  const auto drive = Lookup(name[0]);
  if (!drive) return ERROR_INVALID_DRIVE;
  // The low three bits hold the access mode; any value but read-only, write-only included, opens
  // the device for both reading and writing.
  const USHORT access = openMode & 0x0007;
  DeviceHandle device;
  const USHORT result = OpenDevice(
      *drive, access == OPEN_ACCESS_READONLY ? DeviceAccess::kRead : DeviceAccess::kReadWrite,
      &device);
  if (result != NO_ERROR) return result;
  *object = std::make_unique<DiskFile>(std::move(device));
  return NO_ERROR;
}

USHORT QueryFsInfo(USHORT drive, USHORT level, void* buffer, USHORT size) {
  if (drive != 1 && drive != 2) return ERROR_INVALID_DRIVE;
  const auto description = Lookup(drive == 1 ? 'A' : 'B');
  if (!description) return ERROR_INVALID_DRIVE;
  return QueryDriveFsInfo(*description, level, buffer, size);
}

USHORT DriveCount() {
  std::lock_guard lock(mapMutex);
  return installed.Count();
}

}  // namespace

void InstallDrives(const DriveMap& map) {
  {
    std::lock_guard lock(mapMutex);
    installed = map;
  }
  DriveServices services;
  services.open = OpenDrive;
  services.queryFsInfo = QueryFsInfo;
  services.driveCount = DriveCount;
  PlatformSetDriveServices(services);
}

USHORT NoFileSystemOnDrive(USHORT drive) {
  const auto description = drive == 1 || drive == 2 ? Lookup(drive == 1 ? 'A' : 'B') : std::nullopt;
  return description ? NoFileSystemReason(*description) : USHORT{ERROR_NOT_DOS_DISK};
}

DriveMap InstalledDrives() {
  std::lock_guard lock(mapMutex);
  return installed;
}
