// What the child process does with a file: unpack an archive, decode a libdsk format, and
// write the result into the memory file as a plain image.
#include <sys/mman.h>
#include <unistd.h>

#include "image/decoder.h"

bool PlainImageStart(std::span<const BYTE> bytes) {
  if (bytes.size() >= sizeof(VMDISKHEADER)) {
    const auto g = VmdiskGeometry(bytes.first<sizeof(VMDISKHEADER)>());
    if (g && PlausibleGeometry(*g)) return true;
  }
  if (bytes.size() < kBootSectorSize) return false;
  const auto g = BootSectorGeometry(bytes.first<kBootSectorSize>());
  // A boot sector is held to more than a plausible geometry: at most two heads and a multiple of
  // 40 cylinders, so 80 passes and 77 does not.
  return g && g->heads <= 2 && g->cylinders % 40 == 0 && PlausibleGeometry(*g);
}

std::string StreamName(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool LooksLikeImage(std::span<const BYTE> bytes, const std::string& name) {
  const ArchivalFormat* format = ArchivalFormatOf(bytes, name);
  // A known archive is no image here, which fits DecodeEntry, where a nested archive is not
  // opened.
  if (format != nullptr) return format->libdskType != nullptr;
  return PlainImageStart(bytes);
}
