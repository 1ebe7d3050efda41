// Finding the real diskette drives of the machine when none is configured: first the floppy
// driver's drives (fd0, fd1), then USB floppy drives (removable SCSI disks whose USB interface
// is of the UFI subclass 04, or that udev calls floppies, with a diskette's capacity or none),
// each group in the kernel's order. The devices are read from sysfs under a root that tests
// point at a tree of their own, udev's properties through libudev (or a stand-in of the test's).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "disk/device.h"

// A property udev keeps of a block device ("8:16", "ID_TYPE"); empty when udev does not know it.
using UdevPropertyLookup = std::function<std::string(const std::string& number, const char* key)>;

struct DetectionRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
  bool enabled = true;
  // Without one (no udev on the machine), the USB interface's subclass alone tells a floppy.
  UdevPropertyLookup udevProperty;
};

// The machine's roots and udev through libudev; TRELVAN_SYSFS_ROOT puts another sysfs in place
// (and udev out of it), and TRELVAN_DETECT_DRIVES=0 turns detection off.
DetectionRoots DefaultDetectionRoots();
// udev's own view of the machine's devices; empty answers where udev does not run.
UdevPropertyLookup LibudevPropertyLookup();

// The drives found, in the order they are given to A: and B:; letters are not set, origin is
// "detected".
std::vector<DriveDescription> DetectDrives(const DetectionRoots& roots);
