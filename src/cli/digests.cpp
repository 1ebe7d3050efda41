/*
 * Computes four digests over the same bytes and returns them as text: CRC32 in chunks through
 * zlib, MD5 and SHA-1 through one routine for Nettle's hashes, SHA-256 through Sha256Hex.
 */
#include "cli/digests.h"

#include <nettle/nettle-meta.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/sha256.h"

namespace {

std::string Hex(const unsigned char* bytes, unsigned size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    // High half first: 0x3A gives "3a".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// One of Nettle's hashes over the whole of data.
std::string HashHex(const nettle_hash& kind, std::span<const std::uint8_t> data) {
  // The hash description states its own buffer sizes, so nothing here depends on which hash it is.
  std::vector<std::uint8_t> context(kind.context_size), digest(kind.digest_size);
  kind.init(context.data());
  kind.update(context.data(), data.size(), data.data());
  kind.digest(context.data(), digest.size(), digest.data());
  return Hex(digest.data(), static_cast<unsigned>(digest.size()));
}

}  // namespace

Digests DigestsOf(std::span<const std::uint8_t> data) {
  Digests d;
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt at a time.
  for (size_t done = 0; done < data.size();) {
    // Chunks of 1 GiB: 2.5 GiB takes three rounds. Empty data takes none and gives 00000000.
    const auto chunk = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
    crc = crc32(crc, data.data() + done, chunk);
    done += chunk;
  }
  // Eight digits, leading zeros kept, and the NUL.
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
  d.crc32 = text;
  d.md5 = HashHex(nettle_md5, data);
  d.sha1 = HashHex(nettle_sha1, data);
  d.sha256 = Sha256Hex(data);
  return d;
}
