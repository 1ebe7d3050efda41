/*
 * Lists the block devices in sysfs, sorts them, and turns those that pass for diskette drives into
 * descriptions. DetectDrives accepts fd devices by name alone, but sd devices must also be
 * removable, have a fitting capacity, and be called a floppy by their USB interface or by udev. A
 * sysfs file or folder that cannot be opened gives an empty answer, not an error, so such a device
 * is simply not found.
 */
#include "disk/drivedetect.h"

#include <libudev.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string, which none of the callers' tests accepts.
std::string ReadLine(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

// sd names in the kernel's order: sda .. sdz, then sdaa ...
bool KernelOrder(const std::string& a, const std::string& b) {
  // Shorter names go first, because plain text order would put sdaa before sdb.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::vector<std::string> BlockNames(const DetectionRoots& roots, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(roots.sysfs) / "block", error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), KernelOrder);
  return names;
}

// Looks only at what follows the two letters BlockNames has already matched: fd0 passes, a name
// with a letter after fd does not.
bool FloppyDriverName(const std::string& name) {
  return name.size() > 2 &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The USB interface above the disk: the first directory on the way up from the SCSI device
// that has an interface subclass.
std::string InterfaceSubclass(const DetectionRoots& roots, const std::string& name) {
  std::error_code error;
  // The entries in sysfs are links; only the resolved path has the USB interface among its parent
  // folders.
  fs::path at = fs::canonical(fs::path(roots.sysfs) / "block" / name / "device", error);
  if (error) return {};
  const fs::path top = fs::weakly_canonical(roots.sysfs, error);
  // The climb ends at the sysfs root or the file system's root, so a disk with no USB interface
  // above it gives an empty answer.
  while (!at.empty() && at != top && at != at.root_path()) {
    if (fs::exists(at / "bInterfaceSubClass", error)) return ReadLine(at / "bInterfaceSubClass");
    at = at.parent_path();
  }
  return {};
}

bool UdevSaysFloppy(const DetectionRoots& roots, const std::string& name) {
  if (!roots.udevProperty) return false;
  // The dev file holds the device number as major:minor, such as 8:16, and udev is asked by that
  // number.
  const std::string number = ReadLine(fs::path(roots.sysfs) / "block" / name / "dev");
  if (number.empty()) return false;
  return roots.udevProperty(number, "ID_TYPE") == "floppy" ||
         roots.udevProperty(number, "ID_DRIVE_FLOPPY") == "1";
}

std::string LibudevProperty(const std::string& number, const char* key) {
  unsigned major = 0, minor = 0;
  if (std::sscanf(number.c_str(), "%u:%u", &major, &minor) != 2) return {};
  udev* context = udev_new();
  if (context == nullptr) return {};
  std::string value;
  if (udev_device* device = udev_device_new_from_devnum(context, 'b', makedev(major, minor))) {
    // The property's text belongs to the udev device, so it is copied before the device and the
    // context are released.
    if (const char* found = udev_device_get_property_value(device, key)) value = found;
    udev_device_unref(device);
  }
  udev_unref(context);
  return value;
}

bool DisketteCapacity(const DetectionRoots& roots, const std::string& name) {
  const std::string size = ReadLine(fs::path(roots.sysfs) / "block" / name / "size");
  // 512-byte sectors; 0 is a drive without a diskette.
  return size == "0" || size == "1440" || size == "2400" || size == "2880";
}

bool UsbFloppyDrive(const DetectionRoots& roots, const std::string& name) {
  if (ReadLine(fs::path(roots.sysfs) / "block" / name / "removable") != "1") return false;
  if (!DisketteCapacity(roots, name)) return false;
  // udev is asked only when the interface's subclass has not settled the matter.
  return InterfaceSubclass(roots, name) == "04" || UdevSaysFloppy(roots, name);
}

DriveDescription Detected(const DetectionRoots& roots, const std::string& name, DeviceKind kind) {
  DriveDescription drive;
  drive.kind = kind;
  drive.path = (fs::path(roots.dev) / name).string();
  drive.origin = "detected";
  return drive;
}

}  // namespace

UdevPropertyLookup LibudevPropertyLookup() {
  return LibudevProperty;
}

DetectionRoots DefaultDetectionRoots() {
  DetectionRoots roots;
  // udev knows the running machine's devices, not those of a substitute tree, so the lookup is
  // left unset there and UdevSaysFloppy answers false.
  if (const char* value = std::getenv("TRELVAN_SYSFS_ROOT"); value != nullptr && *value) {
    roots.sysfs = value;
  } else {
    roots.udevProperty = LibudevPropertyLookup();
  }
  if (const char* value = std::getenv("TRELVAN_DETECT_DRIVES"); value != nullptr) {
    // Only the exact text 0 turns detection off; another value, even an empty one, leaves it on.
    roots.enabled = std::string_view(value) != "0";
  }
  return roots;
}

std::vector<DriveDescription> DetectDrives(const DetectionRoots& roots) {
  std::vector<DriveDescription> drives;
  if (!roots.enabled) return drives;
  for (const std::string& name : BlockNames(roots, "fd")) {
    if (FloppyDriverName(name)) drives.push_back(Detected(roots, name, DeviceKind::kLinuxFloppy));
  }
  for (const std::string& name : BlockNames(roots, "sd")) {
    if (UsbFloppyDrive(roots, name))
      drives.push_back(Detected(roots, name, DeviceKind::kUsbFloppy));
  }
  return drives;
}
