// Finding the real diskette drives of the machine when none is configured: first the floppy
// driver's drives (fd0, fd1), then USB floppy drives (removable SCSI disks whose USB interface
// is of the UFI subclass 04, or that udev calls floppies, with a diskette's capacity or none),
// each group in the kernel's order. Everything is read from sysfs and udev's database under
// roots that tests point at a tree of their own.
#pragma once

#include <string>
#include <vector>

#include "disk/device.h"

struct DetectionRoots {
  std::string sysfs = "/sys";
  std::string udevData = "/run/udev/data";
  std::string dev = "/dev";
  bool enabled = true;
};

// The machine's roots; TRELVAN_SYSFS_ROOT and TRELVAN_UDEV_DATA put others in their place,
// and TRELVAN_DETECT_DRIVES=0 turns detection off.
DetectionRoots DefaultDetectionRoots();

// The drives found, in the order they are given to A: and B:; letters are not set, origin is
// "detected".
std::vector<DriveDescription> DetectDrives(const DetectionRoots& roots);
