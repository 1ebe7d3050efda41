/*
 * Recognises a file by comparing its first bytes with a table of signatures, and failing that by
 * the ending of its name. FileSignatureOf returns the first matching row, and ArchivalFormatOf
 * narrows that to formats the decoder reads. Both return pointers into static data, which callers
 * must not free.
 */
#include "image/formattable.h"

#include <array>
#include <cstring>

namespace {

constexpr ArchivalFormat kNotRead{nullptr, nullptr};

// Lengths are given because some signatures contain zero bytes. Two strings are split because the
// next character, 7 or E, would otherwise be read as part of the hex escape. A name without a
// libdsk type marks an archive to unpack.
const std::array<FileSignature, 19> kFileSignatures{{
    {0, "PK\x03\x04", 4, {"zip", nullptr}, "a zip without a diskette image"},
    {0, "PK\x05\x06", 4, {"empty zip", nullptr}, "an empty zip"},
    {0, "\x1F\x8B", 2, {"gzip file", nullptr}, "a gzip file without a diskette image"},
    {0,
     "\xFD"
     "7zXZ\0",
     6,
     {"xz file", nullptr},
     "an xz file without a diskette image"},
    {0, "IMD ", 4, {"ImageDisk", "imd"}, nullptr},
    {0, "TD\0", 3, {"Teledisk", "tele"}, nullptr},
    {0, "td\0", 3, {"Teledisk", "tele"}, nullptr},
    {0, "CQ\x14", 3, {"CopyQM", "copyqm"}, nullptr},
    {0, "ACT Apricot disk image\x1A\x04", 24, {"ApriDisk", "apridisk"}, nullptr},
    {0, "MV - CPC", 8, {"CPCEMU DSK", "dsk"}, nullptr},
    {0, "EXTENDED CPC DSK", 16, {"extended DSK", "edsk"}, nullptr},
    {0, "LBS\x01", 4, {"LibDsk block store", "ldbs"}, nullptr},
    {0, "QRST", 4, {"QRST", "qrst"}, nullptr},
    {0, "<CPM_Disk>", 10, {"YAZE YDSK", "ydsk"}, nullptr},
    {32769, "CD001", 5, kNotRead, "a CD image (ISO 9660)"},
    {3, "NTFS    ", 8, kNotRead, "an NTFS file system"},
    {3, "EXFAT   ", 8, kNotRead, "an exFAT file system"},
    {0,
     "\x7F"
     "ELF",
     4, kNotRead, "a program (ELF), not an image"},
    {0, "QFI\xFB", 4, kNotRead, "a QEMU disk image (qcow)"},
}};

// CFI has no signature; its name's ending tells it.
constexpr ArchivalFormat kCfi{"CFI", "cfi"};

bool EndsWith(const std::string& name, const char* ending) {
  const size_t n = std::strlen(ending);
  if (name.size() < n) return false;
  // Setting bit 0x20 lowers ASCII capitals and leaves the dot as it is, so ending must be given in
  // lower case.
  for (size_t i = 0; i < n; ++i)
    if ((name[name.size() - n + i] | 0x20) != ending[i]) return false;
  return true;
}

}  // namespace

const FileSignature* FileSignatureOf(std::span<const BYTE> start) {
  for (const FileSignature& s : kFileSignatures) {
    // A short start simply misses the far rows: the CD signature needs 32774 bytes.
    if (start.size() >= s.offset + s.length &&
        std::memcmp(start.data() + s.offset, s.bytes, s.length) == 0)
      return &s;
  }
  return nullptr;
}

const ArchivalFormat* ArchivalFormatOf(std::span<const BYTE> start, const std::string& fileName) {
  const FileSignature* s = FileSignatureOf(start);
  // A row that is not read falls through, so the name is still tried.
  if (s != nullptr && s->decoded.name != nullptr) return &s->decoded;
  if (EndsWith(fileName, ".cfi")) return &kCfi;
  return nullptr;
}
