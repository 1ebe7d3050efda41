// The places the directory list offers in front of the subdirectories: the root, the home
// folder and every mounted removable medium. They take the part drive letters have elsewhere.
#pragma once

#include <string>
#include <vector>

#include "platform/os2types.h"

namespace filedlg {

struct Place {
  std::string label;  // what the list shows: [/], [~], [/media/user/STICK]
  std::string path;   // absolute
};

// The user's home folder: $HOME when it is absolute, else the password database; empty when
// neither knows one.
std::string HomeDirectory();

// Mount points of removable media, in the order of the mount table. mountsFile is a table in
// the format of /proc/self/mounts; sysBlock a directory laid out like /sys/block, whose
// <disk>/removable says "1" for a removable disk. Partitions (sdb1, mmcblk0p1) count for their
// disk.
std::vector<std::string> RemovableMounts(const char* mountsFile = "/proc/self/mounts",
                                         const char* sysBlock = "/sys/block");

// [/], [~] when a home folder is known, then the removable media.
std::vector<Place> CurrentPlaces();

// The mount point that holds path (longest matching mount point of the table), "/" by default.
std::string MountPointOf(const std::string& path, const char* mountsFile = "/proc/self/mounts");

}  // namespace filedlg
