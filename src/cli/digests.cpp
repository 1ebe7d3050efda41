#include "cli/digests.h"

#include <openssl/evp.h>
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

std::string EvpHex(const EVP_MD* kind, std::span<const std::uint8_t> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, kind, nullptr) != 1) return "";
  return Hex(digest, size);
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
  d.md5 = EvpHex(EVP_md5(), data);
  d.sha1 = EvpHex(EVP_sha1(), data);
  d.sha256 = Sha256Hex(data);
  return d;
}
