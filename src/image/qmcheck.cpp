// CopyQM's checks (trelvan-decoder only): the header's byte sum and the CRC of the sectors. The
// CRC is CopyQM's own: a CRC-32 whose table index keeps only six bits, as CopyQM computes it,
// so the top two bits of each byte escape it; nothing in the format covers them.
#include <array>

#include "image/decodefile.h"

namespace {

constexpr size_t kHeaderBytes = 133;
constexpr size_t kSectorSizeAt = 0x03, kSectorsAt = 0x10, kHeadsAt = 0x12, kCylindersAt = 0x5B;
constexpr size_t kCrcAt = 0x5C, kCommentLengthAt = 0x6F;

std::array<ULONG, 256> ReflectedCrcTable() {
  std::array<ULONG, 256> table{};
  for (ULONG v = 0; v < 256; ++v) {
    ULONG r = v;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    table[v] = r;
  }
  return table;
}

}  // namespace

bool CopyQmIntact(const std::string& fileName, std::string* damage) {
  std::vector<BYTE> file;
  if (!ReadSmallFile(fileName, &file)) {
    *damage = "it cannot be read whole, or is larger than any CopyQM diskette";
    return false;
  }
  if (file.size() < kHeaderBytes) {
    *damage = "it ends at byte " + std::to_string(file.size()) + ", within its header";
    return false;
  }
  BYTE sum = 0;
  for (size_t i = 0; i < kHeaderBytes; ++i) sum = static_cast<BYTE>(sum + file[i]);
  if (sum != 0) {
    *damage = "the checksum of its header (bytes 0 to 132) does not match the header";
    return false;
  }
  const std::uint64_t sectorBytes = std::uint64_t{le::Get16(&file[kSectorSizeAt])} *
                                    le::Get16(&file[kSectorsAt]) * le::Get16(&file[kHeadsAt]) *
                                    file[kCylindersAt];
  if (sectorBytes > kLargestDecoded) return true;  // refused for its layout later
  static const std::array<ULONG, 256> table = ReflectedCrcTable();
  ULONG crc = 0;
  size_t at = kHeaderBytes + le::Get16(&file[kCommentLengthAt]);
  std::uint64_t done = 0;
  while (done < sectorBytes) {
    if (file.size() < at + 2) break;
    const auto run = static_cast<SHORT>(le::Get16(&file[at]));
    const std::uint64_t length = run < 0 ? std::uint64_t(-run) : std::uint64_t(run);
    if (file.size() - (at + 2) < (run < 0 ? 1 : length)) break;
    at += 2;
    for (std::uint64_t i = 0; i < length && done < sectorBytes; ++i, ++done) {
      const BYTE b = run < 0 ? file[at] : file[at + i];
      crc = table[(b ^ crc) & 0x3F] ^ (crc >> 8);
    }
    at += run < 0 ? 1 : length;
  }
  if (done < sectorBytes) {
    *damage = "it ends at byte " + std::to_string(file.size()) + ", within its sectors";
    return false;
  }
  const ULONG stored = le::Get32(&file[kCrcAt]);
  // Files of the first CopyQM versions carry no CRC.
  if (stored == 0) return true;
  if (crc != stored) {
    *damage = "the CRC of its sectors, stored in its header at byte 92, does not match them";
    return false;
  }
  return true;
}
