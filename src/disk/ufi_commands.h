// The command blocks a USB floppy drive (UFI over usb-storage) is given through SCSI
// pass-through, and the answers it gives, byte for byte. Every command is the 12-byte form the
// UFI command set defines; multi-byte fields are big-endian.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "platform/os2types.h"

using UfiCommand = std::array<BYTE, 12>;

UfiCommand UfiTestUnitReady();
UfiCommand UfiReadFormatCapacities(USHORT allocationLength);
UfiCommand UfiModeSense10(BYTE pageCode, USHORT allocationLength);
UfiCommand UfiReadCapacity();
UfiCommand UfiRead10(ULONG firstBlock, USHORT blocks);
UfiCommand UfiWrite10(ULONG firstBlock, USHORT blocks);
// FORMAT UNIT of one track (the cylinder); the head is in the parameter list.
UfiCommand UfiFormatTrack(BYTE cylinder);

inline constexpr USHORT kUfiFormatParameterBytes = 12;
// The parameter list of a one-track FORMAT UNIT: defect list header (format options valid,
// disable certification, single track, the side), then one format descriptor with the
// medium's blocks and block length.
std::array<BYTE, kUfiFormatParameterBytes> UfiFormatParameters(BYTE head, ULONG blocks,
                                                               ULONG blockLength);

enum class UfiCapacityKind : BYTE {
  kReserved = 0,
  kUnformatted = 1,
  kFormatted = 2,
  kNoMedium = 3
};

struct UfiCapacity {
  ULONG blocks = 0;
  ULONG blockLength = 0;
  UfiCapacityKind kind = UfiCapacityKind::kReserved;
};

// READ FORMAT CAPACITIES: the current or maximum capacity first, then the capacities the drive
// can format, as many as the answer (the bytes the drive gave) holds of those its list length
// states. nullopt when it holds no whole descriptor or the list length is malformed.
struct UfiCapacities {
  UfiCapacity current;
  std::vector<UfiCapacity> formattable;
};
std::optional<UfiCapacities> ParseFormatCapacities(std::span<const BYTE> data);

// READ CAPACITY: blocks (the last block + 1) and block length of the medium in the drive, for
// drives that do not answer READ FORMAT CAPACITIES. nullopt when shorter than 8 bytes.
std::optional<UfiCapacity> ParseReadCapacity(std::span<const BYTE> data);

// MODE SENSE(10): the write-protect bit of the header (the drive may give only the header, or
// less than asked for). nullopt when the answer or its mode data length does not reach the bit.
std::optional<bool> ModeSenseWriteProtected(std::span<const BYTE> data);
