// The digests that preservation databases match diskette images by, from Debian's libraries
// (zlib's CRC32, Nettle's MD5, SHA-1 and SHA-256), in lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct Digests {
  std::string crc32, md5, sha1, sha256;
};

Digests DigestsOf(std::span<const std::uint8_t> data);
