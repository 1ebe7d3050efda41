// What the child process does with a file: unpack an archive, decode a libdsk format, and
// write the result into the memory file as a plain image.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "image/decoder.h"
#include "image/wording.h"
#include "platform/writeall.h"

bool PlainImageStart(std::span<const BYTE> bytes) {
  if (bytes.size() >= sizeof(VMDISKHEADER)) {
    const auto g = VmdiskGeometry(bytes.first<sizeof(VMDISKHEADER)>());
    if (g && PlausibleGeometry(*g)) return true;
  }
  if (bytes.size() < kBootSectorSize) return false;
  const auto g = BootSectorGeometry(bytes.first<kBootSectorSize>());
  return g && g->heads <= 2 && g->cylinders % 40 == 0 && PlausibleGeometry(*g);
}

namespace {

// Decodes the bytes of an archive's entry: a libdsk format through a second memory file,
// anything else as it is.
bool DecodeEntry(const std::vector<BYTE>& bytes, const std::string& name, int imageFd,
                 DecoderResult* result) {
  const ArchivalFormat* inner = ArchivalFormatOf(bytes, name);
  if (inner == nullptr || inner->libdskType == nullptr) {
    return WriteAll(imageFd, bytes.data(), bytes.size());
  }
  const int entryFd = memfd_create("trelvan-entry", MFD_CLOEXEC);
  if (entryFd < 0 || !WriteAll(entryFd, bytes.data(), bytes.size())) {
    result->verdict = "an archive whose entry could not be held in memory";
    return false;
  }
  const std::string outer = result->format;
  const bool ok =
      ReadWithLibdsk("/proc/self/fd/" + std::to_string(entryFd), *inner, imageFd, result);
  close(entryFd);
  result->format = std::string(inner->name) + " in " + Article(outer);
  if (!ok) result->verdict = Article(outer) + " holding " + result->verdict;
  return ok;
}

}  // namespace

bool LooksLikeImage(std::span<const BYTE> bytes, const std::string& name) {
  const ArchivalFormat* format = ArchivalFormatOf(bytes, name);
  if (format != nullptr) return format->libdskType != nullptr;
  return PlainImageStart(bytes);
}

DecoderResult DecodeInChild(const std::string& fileName, const std::string& member, int imageFd) {
  DecoderResult result;
  std::array<BYTE, 64> start{};
  size_t got = 0;
  if (std::FILE* f = std::fopen(fileName.c_str(), "rb")) {
    got = std::fread(start.data(), 1, start.size(), f);
    std::fclose(f);
  }
  const ArchivalFormat* format = ArchivalFormatOf(std::span(start.data(), got), fileName);
  if (format == nullptr) {
    result.verdict = "a file of a format this program does not read";
  } else if (format->libdskType != nullptr) {
    result.format = format->name;
    result.ok = ReadWithLibdsk(fileName, *format, imageFd, &result);
  } else {
    std::vector<BYTE> bytes;
    if (UnpackArchive(fileName, member, &bytes, &result))
      result.ok = DecodeEntry(bytes, result.members.front(), imageFd, &result);
  }
  return result;
}
