#include "cli/digests.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "cli/sha256.h"

namespace {

std::string Hex(const unsigned char* bytes, unsigned size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string Md5Hex(std::span<const std::uint8_t> data) {
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, data.size(), data.data());
  unsigned char digest[MD5_DIGEST_SIZE];
  md5_digest(&context, sizeof digest, digest);
  return Hex(digest, sizeof digest);
}

std::string Sha1Hex(std::span<const std::uint8_t> data) {
  sha1_ctx context;
  sha1_init(&context);
  sha1_update(&context, data.size(), data.data());
  unsigned char digest[SHA1_DIGEST_SIZE];
  sha1_digest(&context, sizeof digest, digest);
  return Hex(digest, sizeof digest);
}

}  // namespace

Digests DigestsOf(std::span<const std::uint8_t> data) {
  Digests d;
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt at a time.
  for (size_t done = 0; done < data.size();) {
    const auto chunk = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
    crc = crc32(crc, data.data() + done, chunk);
    done += chunk;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
  d.crc32 = text;
  d.md5 = Md5Hex(data);
  d.sha1 = Sha1Hex(data);
  d.sha256 = Sha256Hex(data);
  return d;
}
