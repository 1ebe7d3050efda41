/*
 * Decides which device stands behind A: and B:, held at index 0 and 1. TakeDriveOption first
 * gathers the command line into DriveChoices; BuildDriveMap then offers values from there, from
 * the environment and from the configuration file, in that order, and the first valid one settles
 * its letter. Letters left open are marked detectable and filled by AddDetectedDrives. That
 * function and DropVanishedDrives can be run again on the same map, and they change only
 * detectable letters.
 */
#include "disk/drivemap.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

int IndexOf(char letter) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return upper == 'A' ? 0 : upper == 'B' ? 1 : -1;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// With HOME=/home/u, ~/a.img becomes /home/u/a.img. Only a plain ~ is expanded, so ~name/a.img is
// taken as relative to base. An empty path stays empty.
std::string Absolute(std::string path, const std::string& base) {
  if (path == "~" || path.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    path = std::string(home != nullptr ? home : "") + path.substr(1);
  }
  if (!path.empty() && path[0] != '/') path = base + "/" + path;
  return path;
}

// The carriage return is trimmed too, so configuration lines with CRLF endings are read correctly.
std::string Trim(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(start, end - start + 1));
}

// "A=VALUE" with the letter's index, or false.
bool SplitAssignment(std::string_view text, int* index, std::string* value) {
  // The first equals sign divides, so a path may hold another one: "b = x=y.img" gives index 1 and
  // "x=y.img".
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string key = Trim(text.substr(0, equals));
  if (key.size() != 1 || IndexOf(key[0]) < 0) return false;
  *index = IndexOf(key[0]);
  *value = Trim(text.substr(equals + 1));
  // An empty value is refused only after both outputs were written, so callers must go by the
  // result.
  return !value->empty();
}

}  // namespace

const DriveDescription* DriveMap::Find(char letter) const {
  const int index = IndexOf(letter);
  return (index >= 0 && drives[index]) ? &*drives[index] : nullptr;
}

USHORT DriveMap::Count() const {
  return static_cast<USHORT>((drives[0] ? 1 : 0) + (drives[1] ? 1 : 0));
}

bool TakeDriveAssignment(std::string_view assignment, DriveChoices* choices) {
  int drive = -1;
  std::string value;
  if (!SplitAssignment(assignment, &drive, &value)) return false;
  // A later assignment to the same letter replaces the earlier one, so the last --drive on the
  // command line wins.
  choices->values[drive] = value;
  return true;
}

// Returns how many arguments were used: 2 for "--drive A=x", 1 for "--drive=A=x", 0 when it is
// another argument, and -1 with *error set when the assignment is missing or malformed.
int TakeDriveOption(int argc, char* const* argv, int index, DriveChoices* choices,
                    std::string* error) {
  const std::string_view argument = argv[index];
  std::string_view assignment;
  int taken = 0;
  if (argument == "--drive") {
    if (index + 1 >= argc) {
      *error = "--drive needs A=VALUE or B=VALUE";
      return -1;
    }
    assignment = argv[index + 1];
    taken = 2;
  } else if (argument.rfind("--drive=", 0) == 0) {
    assignment = argument.substr(8);
    taken = 1;
  } else {
    return 0;
  }
  if (!TakeDriveAssignment(assignment, choices)) {
    *error = "--drive " + std::string(assignment) + ": expected A=VALUE or B=VALUE";
    return -1;
  }
  return taken;
}

bool ParseDriveValue(char letter, std::string_view value, const std::string& origin,
                     const std::string& baseDirectory, std::optional<DriveDescription>* drive,
                     std::string* error) {
  drive->reset();
  const std::string text = Trim(value);
  // Success with no drive: BuildDriveMap counts this as a decision, so the letter stays empty and
  // is not given a detected drive.
  if (text == "none") return true;
  DriveDescription description;
  description.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  description.origin = origin;
  std::string path = text;
  // The prefix is tested before /dev/, so "vdisk:/dev/x" stays a virtual diskette.
  if (text.rfind("vdisk:", 0) == 0) {
    path = text.substr(6);
  } else if (text.rfind("dev:", 0) == 0) {
    path = text.substr(4);
    description.kind = DeviceKind::kLinuxFloppy;
  } else if (text.rfind("/dev/", 0) == 0) {
    description.kind = DeviceKind::kLinuxFloppy;
  }
  if (path.empty()) {
    *error = origin + ": " + description.letter + "=" + text + ": no path";
    return false;
  }
  // Real devices: the floppy driver's nodes are fdN; anything else under /dev is taken for a
  // USB floppy drive (a SCSI disk). Their backends decide what they accept.
  // A link such as /dev/disk/by-id/... is judged by the node it leads to.
  if (description.kind != DeviceKind::kVirtual) {
    char resolved[PATH_MAX];
    // realpath fails when the node does not exist; the path is then judged as written, so an
    // absent /dev/fd0 still counts as the floppy driver's.
    const bool linked = realpath(path.c_str(), resolved) != nullptr;
    if ((linked ? std::string(resolved) : path).rfind("/dev/fd", 0) != 0) {
      description.kind = DeviceKind::kUsbFloppy;
    }
  }
  // The path is kept as it was given, not as resolved, so a by-id link stays a link.
  description.path = Absolute(path, baseDirectory);
  *drive = std::move(description);
  return true;
}

std::string DriveConfigPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and .config under HOME is used
  // instead.
  if (config != nullptr && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/trelvan/drives.conf";
}

DriveMap BuildDriveMap(const DriveChoices& choices, std::vector<std::string>* problems) {
  return BuildDriveMap(choices, problems, DefaultDetectionRoots());
}

DriveMap BuildDriveMap(const DriveChoices& choices, std::vector<std::string>* problems,
                       const DetectionRoots& roots) {
  DriveMap map;
  std::array<bool, 2> decided{};
  const auto take = [&](int index, const std::string& value, const std::string& origin,
                        const std::string& base) {
    // Sources are offered from strongest to weakest, so a settled letter ignores the rest. A value
    // that does not parse leaves the letter open, and a weaker source or detection may still fill
    // it.
    if (decided[index]) return;
    std::string error;
    std::optional<DriveDescription> drive;
    if (!ParseDriveValue(index == 0 ? 'A' : 'B', value, origin, base, &drive, &error)) {
      if (problems != nullptr) problems->push_back(error);
      return;
    }
    map.drives[index] = std::move(drive);
    decided[index] = true;
  };
  const std::string here = CurrentDirectory();
  for (int i = 0; i < 2; ++i) {
    if (choices.values[i]) take(i, *choices.values[i], "--drive", here);
  }
  for (int i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "TRELVAN_DRIVE_A" : "TRELVAN_DRIVE_B";
    const char* value = std::getenv(name.c_str());
    // An empty variable counts as unset and reports no problem.
    if (value != nullptr && *value != '\0') take(i, value, name, here);
  }
  const std::string path = DriveConfigPath();
  std::ifstream file(path);
  std::string line;
  int number = 0;
  // Relative paths in the file start from the file's own folder, while those of the command line
  // and the environment start from the current directory.
  const std::string folder = path.substr(0, path.rfind('/'));
  while (std::getline(file, line)) {
    ++number;
    // The rest of a line from # on is dropped, so a path in this file cannot contain that
    // character.
    const std::string text = Trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    int index = -1;
    std::string value;
    if (!SplitAssignment(text, &index, &value)) {
      if (problems != nullptr) {
        problems->push_back(path + ": line " + std::to_string(number) +
                            ": expected A=VALUE or B=VALUE");
      }
      continue;
    }
    // Within the file the first valid line for a letter wins, unlike repeated --drive options.
    take(index, value, path + ":" + std::to_string(number), folder);
  }
  // Letters no source named get the machine's drives, each drive once.
  for (int i = 0; i < 2; ++i) map.detectable[i] = !decided[i];
  AddDetectedDrives(&map, roots);
  return map;
}

bool AddDetectedDrives(DriveMap* map, const DetectionRoots& roots) {
  // When both letters were settled by a source, the devices are not scanned at all.
  if (!map->detectable[0] && !map->detectable[1]) return false;
  // The same device under another name (a link in /dev/disk/by-id) is the same drive.
  const auto inUse = [&](const std::string& device) {
    for (const auto& drive : map->drives) {
      std::error_code error;
      if (drive &&
          (drive->path == device || std::filesystem::equivalent(drive->path, device, error))) {
        return true;
      }
    }
    return false;
  };
  bool added = false;
  size_t next = 0;
  const std::vector<DriveDescription> found = DetectDrives(roots);
  for (int i = 0; i < 2; ++i) {
    // A detectable letter that already has a drive keeps it, so a repeated call fills only the
    // gaps.
    if (!map->detectable[i] || map->drives[i]) continue;
    while (next < found.size() && inUse(found[next].path)) ++next;
    if (next == found.size()) break;
    // next moves past the drive just given. With fd0 and fd1 found and both letters open, A: gets
    // fd0 and B: gets fd1.
    map->drives[i] = found[next++];
    map->drives[i]->letter = i == 0 ? 'A' : 'B';
    added = true;
  }
  return added;
}

bool DropVanishedDrives(DriveMap* map, const DetectionRoots& roots) {
  const std::vector<DriveDescription> found = DetectDrives(roots);
  bool dropped = false;
  for (int i = 0; i < 2; ++i) {
    auto& drive = map->drives[i];
    // A letter settled by a source is skipped, so its drive stays in the map even when the device
    // is gone.
    if (!map->detectable[i] || !drive) continue;
    // AddDetectedDrives took these paths from DetectDrives, so comparing the text is enough as
    // long as roots names the same dev folder.
    const bool stillThere = std::any_of(found.begin(), found.end(),
                                        [&](const auto& f) { return f.path == drive->path; });
    if (!stillThere) {
      // The letter stays detectable, so a later AddDetectedDrives can fill it again.
      drive.reset();
      dropped = true;
    }
  }
  return dropped;
}

std::string DescribeDrive(const DriveDescription& drive) {
  const char* kind = drive.kind == DeviceKind::kVirtual       ? "virtual diskette"
                     : drive.kind == DeviceKind::kLinuxFloppy ? "floppy driver"
                                                              : "USB floppy drive";
  // Gives, for example, "A: /dev/fd0 (floppy driver, detected)"; without an origin the comma is
  // left out too.
  std::string text = std::string(1, drive.letter) + ": " + drive.path + " (" + kind;
  if (!drive.origin.empty()) text += ", " + drive.origin;
  return text + ")";
}

std::string DescribeDrives(const DriveMap& map) {
  std::string text;
  for (const auto& drive : map.drives) {
    if (drive) text += DescribeDrive(*drive) + "\n";
  }
  return text.empty() ? "no diskette drives\n" : text;
}
