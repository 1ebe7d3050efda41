// The user profile: an INI file with one section per application, rewritten whole and renamed
// over the old one, so that a crash never leaves it half-written. It is read once and kept: a
// query costs a stat of the file, which tells when someone else replaced or edited it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/replace.h"
#include "windowing/qt/pmwin.h"

namespace {

// Answers profile queries from a parsed copy of the INI file in gKept, which ReadProfile refreshes
// when the file's path or stamp differs. A write takes a copy of those entries, changes it and
// passes it to WriteProfile, which regroups it by section and has ReplaceFileWith put it in place.
// The kept copy is exchanged only after that succeeds. A non-empty gOverridePath takes precedence
// over the environment.
std::string gOverridePath;

struct Entry {
  std::string section, key, value;
};

std::string ProfilePath() {
  if (!gOverridePath.empty()) return gOverridePath;
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried next, so the profile does not depend
  // on the working directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = "/tmp";
  }
  return base + "/trelvan/trelvan.ini";
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::vector<Entry> ParseProfile(const std::string& path) {
  std::vector<Entry> entries;
  std::ifstream file(path);
  std::string line, section;
  while (std::getline(file, line)) {
    // Trimming also removes the \r of CRLF files, without which the closing bracket test below
    // would miss section lines.
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    // Splits at the first equals sign, so "a=b=c" gives key a and value "b=c". Lines ahead of the
    // first named section are dropped.
    const auto equals = line.find('=');
    if (equals == std::string::npos || section.empty()) continue;
    entries.push_back({section, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))});
  }
  return entries;
}

// Which file the kept entries came from, and that file as it was then.
struct FileStamp {
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  // A file renamed over the old one has another inode, so the change shows even when size and time
  // agree.
  bool operator==(const FileStamp& other) const {
    return path == other.path && exists == other.exists && device == other.device &&
           inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  stamp.path = path;
  struct stat status {};
  // A missing file yields a stamp with only the path set. Two such stamps are equal, so an absent
  // profile is not parsed again on each query.
  if (stat(path.c_str(), &status) != 0) return stamp;
  stamp.exists = true;
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.modified = status.st_mtim;
  return stamp;
}

struct KeptProfile {
  bool valid = false;
  FileStamp stamp;
  std::vector<Entry> entries;
};
KeptProfile gKept;

const std::vector<Entry>& ReadProfile() {
  // The stamp is taken before parsing. If the file changes in between, the kept stamp is the older
  // one and the next query reads again; the other order would hide the change.
  FileStamp stamp = StampOf(ProfilePath());
  if (!gKept.valid || !(gKept.stamp == stamp)) {
    gKept.entries = ParseProfile(stamp.path);
    gKept.stamp = std::move(stamp);
    gKept.valid = true;
  }
  // The reference goes into gKept and its contents change with the next reread or write, so a
  // caller that edits must copy.
  return gKept.entries;
}

const Entry* FindEntry(const std::vector<Entry>& entries, const char* application,
                       const char* key) {
  // The first match wins when a key occurs twice; the comparison is case-sensitive.
  for (const Entry& entry : entries) {
    if (entry.section == application && entry.key == key) return &entry;
  }
  return nullptr;
}

bool MakeDirectories(const std::string& path) {
  // Starts behind the leading slash and stops at the last one: /a/b/c.ini creates /a and /a/b, not
  // the file. Existing directories are no error.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WriteProfile(const std::vector<Entry>& entries) {
  const std::string path = ProfilePath();
  if (!MakeDirectories(path)) return false;
  std::ostringstream text;
  std::vector<std::string> sections;
  // Collects sections in order of first appearance. Entries of one section may be scattered, since
  // new keys are appended at the end of the list, and are joined under one heading here.
  for (const Entry& entry : entries) {
    bool known = false;
    for (const std::string& s : sections) known = known || s == entry.section;
    if (!known) sections.push_back(entry.section);
  }
  for (const std::string& section : sections) {
    text << '[' << section << "]\n";
    for (const Entry& entry : entries) {
      if (entry.section == section) text << entry.key << '=' << entry.value << '\n';
    }
  }
  if (ReplaceFileWith(path, text.str(), 0600) != 0) {
    // After a failure the copy is no longer relied on, and the next query parses the file.
    gKept.valid = false;
    return false;
  }
  gKept.entries = entries;
  // Stamping the new file keeps the next query from parsing what was just written.
  gKept.stamp = StampOf(path);
  gKept.valid = true;
  return true;
}

}  // namespace

void WinSetProfilePath(const char* path) {
  gOverridePath = path ? path : "";
  gKept.valid = false;
}

SHORT WinQueryProfileInt(HAB, const char* application, const char* key, SHORT defaultValue) {
  if (!application || !key) return defaultValue;
  const Entry* entry = FindEntry(ReadProfile(), application, key);
  if (!entry || entry->value.empty()) return defaultValue;
  const char* first = entry->value.data();
  const char* last = first + entry->value.size();
  // from_chars accepts a minus sign but no plus, so a plus is skipped by hand.
  if (*first == '+') ++first;
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole value must be a number within SHORT: "12x" stops before the end and 40000 is too
  // large, so both give the default.
  if (error != std::errc() || end != last || value < -32768 || value > 32767) return defaultValue;
  return static_cast<SHORT>(value);
}

USHORT WinQueryProfileString(HAB, const char* application, const char* key,
                             const char* defaultValue, char* buffer, USHORT size) {
  if (!buffer || size == 0) return 0;
  const Entry* entry = application && key ? FindEntry(ReadProfile(), application, key) : nullptr;
  const std::string value = entry ? entry->value : std::string(defaultValue ? defaultValue : "");
  // Leaves room for the NUL, which the result counts too: "abc" returns 4 in a buffer of 10, but
  // is cut to "ab" and returns 3 in a buffer of 3.
  const size_t length = std::min<size_t>(value.size(), size - 1u);
  std::memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  return static_cast<USHORT>(length + 1);
}

BOOL WinWriteProfileString(HAB, const char* application, const char* key, const char* value) {
  // These characters would make the written line read back as a different key, a section or two
  // lines.
  if (!application || !key || std::strpbrk(key, "=\n[]") || std::strchr(application, '\n')) {
    return FALSE_;
  }
  if (value && std::strchr(value, '\n')) return FALSE_;
  std::vector<Entry> entries = ReadProfile();  // a copy: kept only once it is on disk
  bool replaced = false;
  // The first match takes the new value and later duplicates are erased; with a null value each
  // match is erased.
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->section == application && it->key == key) {
      if (value && !replaced) {
        it->value = value;
        replaced = true;
        ++it;
      } else {
        it = entries.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (value && !replaced) entries.push_back({application, key, value});
  return WriteProfile(entries) ? TRUE_ : FALSE_;
}
