/*
 * Words the refusal of a device node by its owning group, and turns a track packet into byte
 * offsets from the start of the medium. The two functions are independent.
 */
#include "disk/realdrive_access.h"

#include <grp.h>
#include <sys/stat.h>

#include "disk/device.h"

std::string PermissionProblem(const std::string& device, const char* usualGroup) {
  std::string group = usualGroup;
  struct stat info {};
  if (stat(device.c_str(), &info) == 0) {
    // A group id without an entry gives null; the usual group's name then stands, as it does when
    // stat fails.
    if (const struct group* owner = getgrgid(info.st_gid); owner != nullptr && owner->gr_name) {
      group = owner->gr_name;
    }
  }
  return device + ": permission denied. The device belongs to the group '" + group +
         "'; add your user to it (for example: sudo adduser $USER " + group + ") and log in again.";
}

bool TrackPositions(const BIOSPARAMETERBLOCK& layout, const TRACKLAYOUT& packet, ULONG* positions) {
  const ULONG spt = layout.sectorsPerTrack();
  if (packet.firstSector + packet.sectors > kMaxSectorsPerTrack || packet.head >= layout.heads() ||
      packet.cylinder >= layout.mediumCylinders()) {
    return false;
  }
  // With 18 sectors and 2 heads, cylinder 1, head 0 is track 2, so its sector 1 has index 36. A
  // refusal at a later entry leaves the earlier positions written.
  const ULONG track = ULONG{packet.cylinder} * layout.heads() + packet.head;
  for (USHORT i = 0; i < packet.sectors; ++i) {
    const auto& entry = packet.table[packet.firstSector + i];
    if (entry.size != 512 || entry.number < 1 || entry.number > spt) return false;
    positions[i] = (track * spt + entry.number - 1) * kDeviceSectorBytes;
  }
  return true;
}
