/*
 * Creates, shows and changes virtual diskettes: an image file plus a fault plan stored beside it.
 * VdiskMain picks the command, whose function checks its arguments, does the work and returns the
 * exit status, with errors going through Usage or Failed. A new image is built in memory, then
 * swapped in under a lock on the old file, and its plan is saved last. The commands that edit a
 * plan load it, change it in memory and save it once, so a statement that is refused leaves the
 * stored plan alone.
 */
#include "cli/vdisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/terminal.h"
#include "disk/faultplan.h"
#include "disk/fsinfo.h"
#include "disk/media.h"
#include "disk/virtualdrive.h"
#include "fat/fatimage.h"
#include "platform/codepage.h"
#include "platform/replace.h"

#ifndef TRELVAN_VERSION
#define TRELVAN_VERSION "0"
#endif

namespace {

// The exit status: kUsage for a command line that cannot be accepted, kFailed for a command that
// was understood but could not be carried out.
constexpr int kDone = 0, kFailed = 1, kUsage = 2;

constexpr const char* kHelp =
    "Usage: trelvan-vdisk COMMAND IMAGE [OPTIONS]\n"
    "Virtual diskettes: raw sector images (the files emulators take) with a fault plan\n"
    "beside them in IMAGE.faults.\n"
    "\n"
    "Commands:\n"
    "  create IMAGE [--medium 360|720|1200|1440|1680] [--label TEXT] [--serial XXXX-XXXX]\n"
    "               [--unformatted] [--from FILE] [--drive-type 0|1|2|7] [--force]\n"
    "      Makes a blank formatted FAT12 diskette (1440 unless told), an unformatted one,\n"
    "      or one with the sectors of FILE (a raw image of one of the media; 1680 is the\n"
    "      1.68M DMF diskette, 21 sectors a track in a 1.44M drive).\n"
    "      An existing IMAGE is kept unless --force; its old fault plan goes with it.\n"
    "  show IMAGE\n"
    "      Tells the medium, the drive, the label, the serial number and the faults.\n"
    "  set IMAGE STATEMENT...\n"
    "      Adds fault-plan statements, one an argument, e.g.\n"
    "        trelvan-vdisk set a.img write-protected \"read-error 20 times 2\"\n"
    "  clear IMAGE [STATEMENT...]\n"
    "      Removes the statements that begin with those words, e.g. \"write-error\" or\n"
    "      \"write-error 60\" (all when none given); fails, changing nothing, when one given\n"
    "      matches no statement.\n"
    "  demo FOLDER\n"
    "      Makes FOLDER/a.img (a diskette with a few files) and FOLDER/b.img (blank,\n"
    "      unformatted) where they are missing.\n"
    "\n"
    "Fault-plan statements:\n"
    "  no-diskette | write-protected | flush-error | no-raw-commands | drive-type 0|1|2|7\n"
    "  unformatted all|TRACKS\n"
    "  read-error|write-error|verify-error SECTORS [times N] [error E]\n"
    "  change after N transfers [to FILE] | change after N seconds [to FILE]\n"
    "  gone after N transfers | timing in-order|any-order|floppy-driver | speed F | log\n"
    "TRACKS: C, C:H or C1-C2. SECTORS: L or L1-L2 (logical, from 0) or C/H/S (S from 1).\n"
    "\n"
    "--help tells this, --version the program's version.\n";

// Messages begin with the name of the program that runs the command: "trelvan-vdisk", or
// "trelvan-cli" for its vdisk command (argv[0] "trelvan-cli vdisk").
std::string invokedAs = "trelvan-vdisk";

// "trelvan-cli vdisk" is cut at the space to "trelvan-cli". Without a space find gives npos, and
// substr then keeps the whole name.
std::string ProgramName() {
  return invokedAs.substr(0, invokedAs.find(' '));
}

// The message may quote arguments, so it is escaped before it reaches the terminal. The status is
// returned so that a caller can end with "return Usage(...)".
int Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n(%s --help tells more)\n", ProgramName().c_str(),
               TerminalText(message).c_str(), invokedAs.c_str());
  return kUsage;
}

int Failed(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), TerminalText(message).c_str());
  return kFailed;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool ReadWhole(const std::string& path, std::vector<BYTE>* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The whole file or nothing: a temporary beside it, then a rename.
bool WriteWhole(const std::string& path, std::span<const BYTE> bytes, bool sparse,
                std::string* error) {
  // Fills the new file through its descriptor. With sparse only the size of bytes counts:
  // ftruncate extends the file with zeros, so sparse is right only for contents that are all zero,
  // as an unformatted image is.
  const auto fill = [&](int fd) {
    if (sparse) return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    size_t done = 0;
    while (done < bytes.size()) {
      // write may take fewer bytes than asked, so the next round goes on from done; a signal that
      // interrupts it is no failure.
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  // ReplaceFile gives 0 or an error number, which strerror turns into text.
  if (const int failure = ReplaceFile(path, fill)) {
    *error = path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

// A job that holds a diskette has its image locked; replacing the file under it would let the
// job finish onto the old, unlinked one. The lock taken here keeps every other opener off the
// old file until the new one is in its place.
class HeldImage {
 public:
  HeldImage() = default;
  ~HeldImage() {
    if (fd_ >= 0) close(fd_);
  }
  HeldImage(const HeldImage&) = delete;
  HeldImage& operator=(const HeldImage&) = delete;

  // Call once per object: the descriptor is kept in fd_, and the lock lasts until the destructor
  // closes it. The object must therefore outlive the replacement it protects.
  bool Hold(const std::string& path, std::string* error) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    const bool writable = fd_ >= 0;
    // A write lock needs a descriptor open for writing. For a file that can only be read, the test
    // below asks with F_OFD_GETLK whether such a lock would be granted, without taking it.
    if (!writable) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return true;  // nobody can hold what cannot be opened
    // The zeros matter: l_len 0 reaches to the end of the file however long it is, and open file
    // description locks require l_pid to be 0.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    // Only EAGAIN and EACCES mean that another holder is in the way. Other errors, such as a file
    // system without locks, count as free, so that they do not block the command.
    const bool free =
        writable ? fcntl(fd_, F_OFD_SETLK, &request) == 0 || (errno != EAGAIN && errno != EACCES)
                 : fcntl(fd_, F_OFD_GETLK, &request) != 0 || request.l_type == F_UNLCK;
    if (!free) {
      *error = path + ": the diskette is in use by another process (error " +
               std::to_string(ERROR_SHARING_VIOLATION) + ")";
    }
    return free;
  }

 private:
  int fd_ = -1;
};

std::optional<Medium> MediumOfName(std::string_view name) {
  if (name == "360" || name == "360K") return Medium::k360K;
  if (name == "720" || name == "720K") return Medium::k720K;
  if (name == "1200" || name == "1200K" || name == "1.2M") return Medium::k1200K;
  if (name == "1440" || name == "1440K" || name == "1.44M") return Medium::k1440K;
  if (name == "1680" || name == "1680K" || name == "1.68M" || name == "DMF" || name == "dmf")
    return Medium::k1680K;
  return std::nullopt;
}

// Dashes are dropped wherever they stand, so "1234-ABCD" gives 0x1234ABCD. Eight hexadecimal
// digits fill 32 bits, hence the limit; fewer are accepted.
bool ParseSerial(std::string_view text, ULONG* serial) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits += c;
  }
  if (digits.empty() || digits.size() > 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
  if (*end != '\0') return false;
  *serial = static_cast<ULONG>(value);
  return true;
}

// The multiplication spreads neighbouring seconds over the whole number, and the nanoseconds tell
// apart diskettes made within the same second.
ULONG SerialFromClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<ULONG>(now.tv_sec * 2654435761u) ^ static_cast<ULONG>(now.tv_nsec);
}

// Prints the upper and lower 16 bits apart, with leading zeros: 0x2026C0DE becomes "2026-C0DE".
std::string SerialText(ULONG serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  return text;
}

// What the create command was asked for. The two Given flags tell an option from a default: serial
// 0 can be asked for, and a medium contradicts a --from file only when it was named. A driveType
// of -1 means that no drive type goes into the plan.
struct CreateRequest {
  std::string image;
  Medium medium = Medium::k1440K;
  bool mediumGiven = false;
  std::string label;
  ULONG serial = 0;
  bool serialGiven = false;
  bool unformatted = false;
  std::string from;
  int driveType = -1;
  bool force = false;
};

// Builds the contents first, from a file, as zeros or as a formatted volume. Whatever can go wrong
// with them is thus found before the old image is locked or replaced. The caller must not combine
// from and unformatted: from would win for the contents, yet the plan would still mark the tracks
// unformatted.
bool CreateImage(const CreateRequest& request, std::string* error) {
  if (Exists(request.image) && !request.force) {
    *error = request.image + " exists (--force replaces it)";
    return false;
  }
  std::vector<BYTE> bytes;
  Medium medium = request.medium;
  if (!request.from.empty()) {
    if (!ReadWhole(request.from, &bytes, error)) return false;
    // The size alone decides the medium: 80 cylinders x 2 heads x 18 sectors x 512 bytes = 1474560
    // bytes is a 1.44M diskette.
    const auto found = MediumOfBytes(static_cast<ULONG>(bytes.size()));
    if (!found) {
      *error = request.from + ": " + std::to_string(bytes.size()) +
               " bytes is none of the media (360K, 720K, 1.2M, 1.44M, 1.68M as raw sectors)";
      return false;
    }
    if (request.mediumGiven && *found != medium) {
      *error = request.from + " holds a " + SpecOf(*found).name + " diskette, not " +
               SpecOf(medium).name;
      return false;
    }
    // A medium that was not named is only the default, so the one found in the file takes its
    // place.
    medium = *found;
  } else if (request.unformatted) {
    bytes.assign(SpecOf(medium).bytes(), 0);
  } else if (!BuildFatImage(medium, request.label,
                            request.serialGiven ? request.serial : SerialFromClock(), {}, &bytes,
                            error)) {
    return false;
  }
  // The plan starts out empty and is saved over the old one, so no fault of a replaced diskette
  // carries over.
  FaultPlan plan;
  if (request.driveType >= 0) {
    plan.driveType = request.driveType;
    // The statement is kept as a line as well as in the field, because Clear rebuilds a plan from
    // its lines.
    plan.otherLines.push_back("drive-type " + std::to_string(request.driveType));
  }
  if (request.unformatted) {
    for (bool& track : plan.unformatted) track = true;
  }
  // Held until the function returns, so it covers the swap of the image, the removal of the sector
  // order and the saving of the plan.
  HeldImage old;
  if (!old.Hold(request.image, error)) return false;
  if (!WriteWhole(request.image, bytes, request.unformatted, error)) return false;
  // A new diskette is laid out 1 to n: the order of an old one's formats no longer holds.
  std::remove(SectorOrderPath(request.image).c_str());
  return SaveFaultPlan(request.image, plan, SpecOf(medium).cylinders, error);
}

// Reads the arguments from argv[2] on, options and image name in any order, and touches no file
// until all of them have been accepted.
int Create(int argc, char** argv) {
  CreateRequest request;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the argument after the option and moves i past it, so the loop does not read it again
    // as an option or an image. Null when the option is the last argument.
    const auto value = [&](const char* option) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)option;
      return argv[++i];
    };
    if (arg == "--medium") {
      const char* v = value("--medium");
      const auto medium = v ? MediumOfName(v) : std::nullopt;
      if (!medium) return Usage("--medium is 360, 720, 1200, 1440 or 1680");
      request.medium = *medium;
      request.mediumGiven = true;
    } else if (arg == "--label") {
      const char* v = value("--label");
      if (v == nullptr || std::strlen(v) > 11) return Usage("--label takes up to 11 characters");
      request.label = v;
    } else if (arg == "--serial") {
      const char* v = value("--serial");
      if (v == nullptr || !ParseSerial(v, &request.serial)) {
        return Usage("--serial takes 8 hexadecimal digits, as XXXX-XXXX");
      }
      request.serialGiven = true;
    } else if (arg == "--unformatted") {
      request.unformatted = true;
    } else if (arg == "--from") {
      const char* v = value("--from");
      if (v == nullptr) return Usage("--from needs a file");
      request.from = v;
    } else if (arg == "--drive-type") {
      const char* v = value("--drive-type");
      const std::string type = v ? v : "";
      // A missing value has become "" and is refused here too. What passes is a single digit, so
      // type[0] - '0' is its number: "7" gives 7.
      if (type != "0" && type != "1" && type != "2" && type != "7") {
        return Usage("--drive-type is 0 (360K), 1 (1.2M), 2 (720K) or 7 (1.44M)");
      }
      request.driveType = type[0] - '0';
    } else if (arg == "--force") {
      request.force = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage("create: unknown option " + std::string(arg));
    } else if (request.image.empty()) {
      request.image = arg;
    } else {
      return Usage("create: one image at a time");
    }
  }
  if (request.image.empty()) return Usage("create needs an image file");
  if (request.unformatted && !request.from.empty()) {
    return Usage("--unformatted and --from exclude each other");
  }
  std::string error;
  if (!CreateImage(request, &error)) return Failed(error);
  return kDone;
}

// A folder, a pipe or a device is no virtual diskette: its plan would never be used.
bool NoDisketteFile(const std::string& image, const struct stat& info) {
  if (S_ISREG(info.st_mode)) return false;
  // Only the message is wanted here; the callers return kFailed themselves.
  Failed(image + ": not a regular file; a virtual diskette is one");
  return true;
}

// For callers that have no stat result yet. A path that stat cannot examine is not refused here,
// only one that exists as something other than a regular file.
bool NoDisketteFile(const std::string& image) {
  struct stat info {};
  return stat(image.c_str(), &info) == 0 && NoDisketteFile(image, info);
}

// Prints as much as can be told. An image of unknown size or without a readable file system is
// still a successful answer; a plan that cannot be loaded ends the listing with kFailed.
int Show(const std::string& image) {
  struct stat info {};
  if (stat(image.c_str(), &info) != 0) return Failed(image + ": " + std::strerror(errno));
  if (NoDisketteFile(image, info)) return kFailed;
  FaultPlan plan;
  std::string error;
  // Loaded before the first line is printed because a drive type in the plan decides the "Drive:"
  // line; the outcome is reported further down.
  const bool planOk = LoadFaultPlan(image, &plan, &error);
  std::printf("Image:       %s\n", TerminalText(image).c_str());
  const auto medium = MediumOfBytes(static_cast<ULONG>(info.st_size));
  if (medium) {
    const MediumSpec& figures = SpecOf(*medium);
    std::printf("Medium:      %s (%u cylinders, %u heads, %u sectors per track)\n", figures.name,
                figures.cylinders, figures.heads, figures.sectorsPerTrack);
    const BYTE type =
        plan.driveType >= 0 ? static_cast<BYTE>(plan.driveType) : DefaultDriveTypeFor(*medium);
    std::printf("Drive:       %s (type %u)\n", DriveOfType(type)->name, type);
  } else {
    std::printf("Medium:      none of the %d media a virtual drive holds (%lld bytes)\n",
                kMediaCount, static_cast<long long>(info.st_size));
  }
  if (!planOk) {
    std::printf("Faults:      unusable plan: %s\n", TerminalText(error).c_str());
    return kFailed;
  }
  DriveDescription drive;
  drive.path = image;
  DeviceHandle device;
  FatVolume volume;
  // result keeps the first error: the volume is queried only when the device could be opened, and
  // the number printed below belongs to whichever step failed.
  USHORT result = OpenDevice(drive, DeviceAccess::kQuery, &device);
  if (result == NO_ERROR) result = QueryFatVolume(*device, true, true, &volume);
  if (result == NO_ERROR) {
    std::printf("Label:       %s\n",
                volume.label.empty() ? "(none)" : TerminalText(DosToUtf8(volume.label)).c_str());
    std::printf("Serial:      %s\n", SerialText(volume.serial).c_str());
    std::printf("File system: FAT12, %u clusters of %u bytes, %u free\n", volume.geometry.clusters,
                volume.geometry.sectorsPerCluster * 512, volume.freeClusters);
  } else {
    std::printf("File system: none readable (error %u)\n", result);
  }
  // Without a known medium there is no cylinder count to go by, so 80 is used.
  std::string faults = FormatFaultPlan(plan, medium ? SpecOf(*medium).cylinders : 80);
  std::printf(faults.empty() ? "Faults:      none\n" : "Faults:\n");
  size_t start = 0;
  // The listing is split before it is escaped, as TerminalText would turn its newlines into "\n"
  // signs. On a last line without a newline end is npos, and substr stops at the end of the text.
  while (start < faults.size()) {
    const size_t end = faults.find('\n', start);
    std::printf("  %s\n", TerminalText(faults.substr(start, end - start)).c_str());
    start = end == std::string::npos ? faults.size() : end + 1;
  }
  return kDone;
}

// first is the index in argv of the first statement. All statements go into the one plan in
// memory, and it is saved only after the last has parsed, so a bad third statement also discards
// the first two.
int Set(const std::string& image, int argc, char** argv, int first) {
  if (first >= argc) return Usage("set needs at least one statement");
  if (NoDisketteFile(image)) return kFailed;
  FaultPlan plan;
  std::string error;
  if (!LoadFaultPlan(image, &plan, &error)) return Failed(error);
  for (int i = first; i < argc; ++i) {
    std::string why;
    if (!ParseFaultLine(argv[i], &plan, &why)) {
      return Usage("statement \"" + std::string(argv[i]) + "\": " + why);
    }
  }
  if (!SaveFaultPlan(image, plan, 80, &error)) return Failed(error);
  return kDone;
}

// The words of a statement, its comment left off.
std::vector<std::string> StatementWords(std::string_view line) {
  // "write-error 60 # worn" gives the two words "write-error" and "60"; a line that is all comment
  // gives none.
  line = line.substr(0, line.find('#'));
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(" \t\r", at)) != std::string_view::npos) {
    // After the last word the search finds no blank and returns npos, which min turns into the end
    // of the line.
    const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// A statement is cleared by its first words: "write-error" takes every write error,
// "write-error 60" the ones on sector 60 (whatever their times and error), not those on 600.
bool BeginsWith(const std::vector<std::string>& words, const std::vector<std::string>& given) {
  // An empty argument would match every statement, so it matches none. The size test keeps
  // std::equal from reading past the end of words.
  return !given.empty() && given.size() <= words.size() &&
         std::equal(given.begin(), given.end(), words.begin());
}

// Unformatted tracks are kept as a set, not as lines: "unformatted" clears them all,
// "unformatted TRACKS" those tracks. False when none of them was unformatted.
bool ClearUnformatted(const std::string& given, FaultPlan* plan) {
  // A scratch plan: the parser marks in it the tracks that the argument names, which are then
  // taken out of the real one.
  FaultPlan named;
  std::string why;
  if (StatementWords(given).size() == 1) {
    std::fill(named.unformatted, named.unformatted + kPlanTracks, true);
  } else if (!ParseFaultLine(given, &named, &why)) {
    return false;
  }
  bool any = false;
  // One track in common is enough for success: clearing tracks 1 to 5 when only 3 is unformatted
  // clears 3 and returns true.
  for (int t = 0; t < kPlanTracks; ++t) {
    if (named.unformatted[t] && plan->unformatted[t]) {
      any = true;
      plan->unformatted[t] = false;
    }
  }
  return any;
}

// Builds the plan that remains in kept and saves it in place of the loaded one. With no statements
// given kept stays empty, which clears everything.
int Clear(const std::string& image, int argc, char** argv, int first) {
  FaultPlan plan;
  std::string error;
  // A plan that cannot be loaded stops only a selective clear. Clearing everything needs nothing
  // from the old plan, so it also gets rid of an unusable one.
  if (!LoadFaultPlan(image, &plan, &error) && first < argc) return Failed(error);
  FaultPlan kept;
  if (first < argc) {
    std::copy(plan.unformatted, plan.unformatted + kPlanTracks, kept.unformatted);
    // One flag for each argument, set once it has cleared something.
    std::vector<bool> matched(static_cast<size_t>(argc - first), false);
    for (int i = first; i < argc; ++i) {
      const std::vector<std::string> given = StatementWords(argv[i]);
      if (!given.empty() && given[0] == "unformatted")
        matched[static_cast<size_t>(i - first)] = ClearUnformatted(argv[i], &kept);
    }
    // Statements are parsed anew so that the kept plan is consistent.
    for (const std::string& line : plan.otherLines) {
      const std::vector<std::string> words = StatementWords(line);
      bool drop = false;
      for (int i = first; i < argc; ++i) {
        // The loop goes on after a match so that every argument that fits gets its flag. With
        // "write-error" and "write-error 60" given, a line "write-error 60" counts for both.
        if (!BeginsWith(words, StatementWords(argv[i]))) continue;
        drop = true;
        matched[static_cast<size_t>(i - first)] = true;
      }
      std::string why;
      if (!drop) ParseFaultLine(line, &kept, &why);
      // Blank and comment lines have no words, so no argument can match them; they are carried
      // over as they stand.
      if (!drop && words.empty()) kept.otherLines.push_back(line);
    }
    // A statement that is not there leaves the plan as it was: the user meant another one.
    for (int i = first; i < argc; ++i) {
      if (!matched[static_cast<size_t>(i - first)])
        return Failed("no statement of the plan begins with \"" + std::string(argv[i]) + "\"");
    }
  }
  if (!SaveFaultPlan(image, kept, 80, &error)) return Failed(error);
  return kDone;
}

}  // namespace

// Can be called again at any time: a folder that exists is accepted, and an image is made only
// where it is missing, so changes to the demo diskettes stay. mkdir makes just the last folder of
// the path, so its parent must exist.
bool PrepareDemoDrives(const std::string& folder, std::string* error) {
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string a = folder + "/a.img";
  const std::string b = folder + "/b.img";
  if (!Exists(a)) {
    std::vector<BYTE> bytes;
    const std::vector<FatFileEntry> files = DemoFiles();
    // The label and serial number are fixed, unlike the clock-based serial of a create without
    // --serial.
    if (!BuildFatImage(Medium::k1440K, "DEMO DISK", 0x2026C0DE, files, &bytes, error) ||
        !WriteWhole(a, bytes, false, error)) {
      return false;
    }
  }
  if (!Exists(b)) {
    // Goes through CreateImage rather than WriteWhole because the tracks must also be marked
    // unformatted in a fault plan. force stays false, so a file that appears in the meantime is
    // reported, not replaced.
    CreateRequest request;
    request.image = b;
    request.unformatted = true;
    if (!CreateImage(request, error)) return false;
  }
  return true;
}

int VdiskMain(int argc, char** argv) {
  const std::string_view name = argv[0];
  // "/usr/bin/trelvan-vdisk" is cut to "trelvan-vdisk". Without a slash rfind gives npos, and
  // adding 1 wraps to 0, which keeps the whole name.
  invokedAs = name.substr(name.rfind('/') + 1);
  if (argc < 2) return Usage("a command is needed");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return kDone;
  }
  if (command == "--version") {
    std::printf("trelvan-vdisk %s\n", TRELVAN_VERSION);
    return kDone;
  }
  // Comes before the test for an image because create may have options ahead of the name and
  // reports a missing one itself.
  if (command == "create") return Create(argc, argv);
  if (argc < 3) return Usage(std::string(command) + " needs an image file");
  const std::string image = argv[2];
  if (command == "show") return argc == 3 ? Show(image) : Usage("show takes one image");
  if (command == "set") return Set(image, argc, argv, 3);
  if (command == "clear") return Clear(image, argc, argv, 3);
  // For this command the third argument, held in image, is the folder.
  if (command == "demo") {
    std::string error;
    if (argc != 3) return Usage("demo takes one folder");
    if (!PrepareDemoDrives(image, &error)) return Failed(error);
    std::printf("A: %s/a.img\nB: %s/b.img\n", image.c_str(), image.c_str());
    return kDone;
  }
  return Usage("unknown command \"" + std::string(command) + "\"");
}
