// SHA-256 of a byte string, for the catalog of an archive and the rescue's map (Nettle's).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> data);
// The digest in lower-case hexadecimal, as sha256sum prints it.
std::string Sha256Hex(std::span<const std::uint8_t> data);
