/*
 * Builds the list of starting points from the mount table, sysfs and the user's home.
 * RemovableMounts reads the table through ReadMounts and keeps the entries whose disk says "1" in
 * its removable file; CurrentPlaces puts the root and the home folder in front of them.
 * MountPointOf searches the same table for the entry that holds a path. The table is read anew at
 * each call, and one that cannot be opened simply gives no entries.
 */
#include "filedlg/places.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace filedlg {
namespace {

// The mount table writes blanks, tabs, newlines and backslashes in names as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three digits must follow the backslash; \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A first
    // digit of at most 3 keeps the value within one byte.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char* digits = field.c_str() + i + 1;
      if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' &&
          digits[2] >= '0' && digits[2] <= '7') {
        out +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

struct MountEntry {
  std::string device, mountPoint;
};

std::vector<MountEntry> ReadMounts(const char* mountsFile) {
  std::vector<MountEntry> entries;
  std::ifstream in(mountsFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    MountEntry entry;
    if (fields >> entry.device >> entry.mountPoint) {
      // Unescaping comes after the split, since a restored blank would otherwise cut the name in
      // two.
      entry.device = UnescapeMountField(entry.device);
      entry.mountPoint = UnescapeMountField(entry.mountPoint);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

bool ReadsOne(const std::string& file) {
  std::ifstream in(file);
  char c = 0;
  return in.get(c) && c == '1';
}

// sdb1 -> sdb, mmcblk0p1 -> mmcblk0, nvme0n1p2 -> nvme0n1; a whole disk stays itself.
std::string DiskOfPartition(std::string name) {
  // For mmcblk0p1 end stops at 8, behind the p; a digit before that p marks it as a separator, so
  // it goes too.
  std::size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  if (end == name.size() || end == 0) return name;
  if (name[end - 1] == 'p' && end >= 2 && std::isdigit(static_cast<unsigned char>(name[end - 2])))
    return name.substr(0, end - 1);
  return name.substr(0, end);
}

bool IsRemovable(const std::string& device, const std::string& sysBlock) {
  if (device.rfind("/dev/", 0) != 0) return false;
  std::string name = device.substr(5);
  if (name.empty() || name.find('/') != std::string::npos) return false;
  // The device's own entry is asked first, so a medium mounted without partitions is found before
  // digits are stripped.
  if (ReadsOne(sysBlock + "/" + name + "/removable")) return true;
  std::string disk = DiskOfPartition(name);
  return disk != name && ReadsOne(sysBlock + "/" + disk + "/removable");
}

}  // namespace

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // The strings of the entry lie in buffer, so the result is copied out before buffer goes.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::vector<std::string> RemovableMounts(const char* mountsFile, const char* sysBlock) {
  std::vector<std::string> mounts;
  for (const MountEntry& entry : ReadMounts(mountsFile)) {
    if (!IsRemovable(entry.device, sysBlock)) continue;
    bool seen = false;
    for (const std::string& m : mounts) seen = seen || m == entry.mountPoint;
    if (!seen) mounts.push_back(entry.mountPoint);
  }
  return mounts;
}

std::vector<Place> CurrentPlaces() {
  std::vector<Place> places{{"[/]", "/"}};
  std::string home = HomeDirectory();
  if (!home.empty()) places.push_back({"[~]", home});
  for (std::string& mount : RemovableMounts()) {
    if (mount == "/") continue;
    places.push_back({"[" + mount + "]", mount});
  }
  return places;
}

std::string MountPointOf(const std::string& path, const char* mountsFile) {
  std::string best = "/";
  for (const MountEntry& entry : ReadMounts(mountsFile)) {
    const std::string& m = entry.mountPoint;
    if (m.size() <= best.size() || path.compare(0, m.size(), m) != 0) continue;
    // The match must end at a component: /media/usb does not hold /media/usb2/x.
    if (path.size() == m.size() || path[m.size()] == '/') best = m;
  }
  return best;
}

}  // namespace filedlg
