// SHA-256 (FIPS 180-4) of a byte string, for the catalog of an archive: small and on its own,
// so the program needs no crypto library for one digest per diskette.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> data);
// The digest in lower-case hexadecimal, as sha256sum prints it.
std::string Sha256Hex(std::span<const std::uint8_t> data);
