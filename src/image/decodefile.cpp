// The decoder's work on a file: unpack an archive, decode a libdsk format, and write the result
// into the memory file as a plain image.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "image/decodefile.h"
#include "image/wording.h"
#include "platform/writeall.h"

namespace {

// Both routes to libdsk, a file read directly and an entry out of an archive, call through this
// pointer, so SetLibdskStep replaces the two together.
LibdskStep libdskStep = ReadWithLibdsk;

// Decodes the bytes of an archive's entry: a libdsk format through a second memory file,
// anything else as it is.
bool DecodeEntry(const std::vector<BYTE>& bytes, const std::string& name, int imageFd,
                 DecoderResult* result) {
  // Only one level is unpacked: an entry that is itself a zip or gzip has no libdsk type and is
  // written out unchanged.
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
  // libdsk opens files by path, so the memory file is passed under its /proc name. The descriptor
  // has to stay open until the step returns.
  const bool ok = libdskStep("/proc/self/fd/" + std::to_string(entryFd), *inner, imageFd, result);
  close(entryFd);
  result->format = std::string(inner->name) + " in " + Article(outer);
  if (!ok) result->verdict = Article(outer) + " holding " + result->verdict;
  return ok;
}

}  // namespace

bool ReadSmallFile(const std::string& fileName, std::vector<BYTE>* bytes) {
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  BYTE block[65536];
  size_t got = 0;
  bool fits = true;
  while (fits && (got = std::fread(block, 1, sizeof block, f)) > 0) {
    // Tested before the append, so bytes never grows past 8388608 (twice 4 MiB); a file of exactly
    // that size still passes.
    fits = bytes->size() + got <= 2 * kLargestDecoded;
    if (fits) bytes->insert(bytes->end(), block, block + got);
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  const bool ok = fits && !std::ferror(f);
  std::fclose(f);
  return ok;
}

void SetLibdskStep(LibdskStep step) {
  libdskStep = step;
}

DecoderResult DecodeInChild(const std::string& fileName, const std::string& member, int imageFd) {
  DecoderResult result;
  std::array<BYTE, 64> start{};
  size_t got = 0;
  if (std::FILE* f = std::fopen(fileName.c_str(), "rb")) {
    got = std::fread(start.data(), 1, start.size(), f);
    std::fclose(f);
  }
  // If the file could not be opened, got is 0 and only the name's ending can still match.
  const ArchivalFormat* format = ArchivalFormatOf(std::span(start.data(), got), fileName);
  if (format == nullptr) {
    result.verdict = "a file of a format this program does not read";
  } else if (format->libdskType != nullptr) {
    result.format = format->name;
    result.ok = libdskStep(fileName, *format, imageFd, &result);
  } else {
    std::vector<BYTE> bytes;
    // This compares with the name in the signature table, so the two strings must change together.
    const bool gzip = std::strcmp(format->name, "gzip file") == 0;
    const bool unpacked = gzip ? UnpackGzip(fileName, &bytes, &result)
                               : UnpackArchive(fileName, member, &bytes, &result);
    // DecodeEntry needs the chosen entry's name, so a successful unpack must leave it first in
    // members.
    if (unpacked) result.ok = DecodeEntry(bytes, result.members.front(), imageFd, &result);
  }
  return result;
}
