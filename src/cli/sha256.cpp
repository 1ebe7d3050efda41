/*
 * Runs Nettle's init, update and digest over one span, and spells the result as text.
 */
#include "cli/sha256.h"

#include <nettle/sha2.h>

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> data) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, data.size(), data.data());
  std::array<std::uint8_t, 32> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : Sha256(data)) {
    // High half first, so byte 0x3a becomes "3a" and 0x05 keeps its leading zero.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}
