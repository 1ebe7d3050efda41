// What the child process does with a file: unpack an archive, decode a libdsk format, and
// write the result into the memory file as a plain image.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "image/decoder.h"

namespace {

constexpr std::array<ArchivalFormat, 4> kArchives{
    {{"zip", nullptr}, {"empty zip", nullptr}, {"gzip file", nullptr}, {"xz file", nullptr}}};

struct Magic {
  const char* bytes;
  size_t length;
  ArchivalFormat format;
};
const std::array<Magic, 14> kMagics{{
    {"PK\x03\x04", 4, kArchives[0]},
    {"PK\x05\x06", 4, kArchives[1]},
    {"\x1F\x8B", 2, kArchives[2]},
    {"\xFD"
     "7zXZ\0",
     6, kArchives[3]},
    {"IMD ", 4, {"ImageDisk", "imd"}},
    {"TD\0", 3, {"Teledisk", "tele"}},
    {"td\0", 3, {"Teledisk", "tele"}},
    {"CQ\x14", 3, {"CopyQM", "copyqm"}},
    {"ACT Apricot disk image\x1A\x04", 24, {"ApriDisk", "apridisk"}},
    {"MV - CPC", 8, {"CPCEMU DSK", "dsk"}},
    {"EXTENDED CPC DSK", 16, {"extended DSK", "edsk"}},
    {"LBS\x01", 4, {"LibDsk block store", "ldbs"}},
    {"QRST", 4, {"QRST", "qrst"}},
    {"<CPM_Disk>", 10, {"YAZE YDSK", "ydsk"}},
}};
const ArchivalFormat kCfi{"CFI", "cfi"};

bool EndsWith(const std::string& name, const char* ending) {
  const size_t n = std::strlen(ending);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if ((name[name.size() - n + i] | 0x20) != ending[i]) return false;
  return true;
}

}  // namespace

bool PlainImageStart(std::span<const BYTE> bytes) {
  if (bytes.size() >= sizeof(VMDISKHEADER)) {
    const auto g = VmdiskGeometry(bytes.first<sizeof(VMDISKHEADER)>());
    if (g && PlausibleGeometry(*g)) return true;
  }
  if (bytes.size() < kBootSectorSize) return false;
  const auto g = BootSectorGeometry(bytes.first<kBootSectorSize>());
  return g && g->heads <= 2 && g->cylinders % 40 == 0 && PlausibleGeometry(*g);
}

const ArchivalFormat* ArchivalFormatOf(std::span<const BYTE> start, const std::string& fileName) {
  for (const Magic& m : kMagics)
    if (start.size() >= m.length && std::memcmp(start.data(), m.bytes, m.length) == 0)
      return &m.format;
  if (EndsWith(fileName, ".cfi")) return &kCfi;
  return nullptr;
}

std::string StreamName(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool LooksLikeImage(std::span<const BYTE> bytes, const std::string& name) {
  const ArchivalFormat* format = ArchivalFormatOf(bytes, name);
  if (format != nullptr) return format->libdskType != nullptr;
  return PlainImageStart(bytes);
}
