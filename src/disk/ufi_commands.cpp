/*
 * Builds the 12-byte command blocks and the format parameter list, and decodes the drive's
 * answers. Nothing is sent from here: builders return arrays by value, and parsers read only the
 * bytes the caller passes. Arrays start zeroed, so fields that are not set go out as 0.
 */
#include "disk/ufi_commands.h"

#include <algorithm>

namespace {

void Put16(BYTE* p, ULONG v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
// Writes the top byte and leaves the rest to Put16, whose casts drop the higher bits; Put32 builds
// on this in the same way.
void Put24(BYTE* p, ULONG v) {
  p[0] = static_cast<BYTE>(v >> 16);
  Put16(p + 1, v);
}
void Put32(BYTE* p, ULONG v) {
  p[0] = static_cast<BYTE>(v >> 24);
  Put24(p + 1, v);
}
ULONG Get24(const BYTE* p) {
  return (ULONG{p[0]} << 16) | (ULONG{p[1]} << 8) | p[2];
}
ULONG Get32(const BYTE* p) {
  return (ULONG{p[0]} << 24) | Get24(p + 1);
}

// Reads one 8-byte descriptor: four bytes of block count, one with the kind in its low two bits,
// three of block length. The caller must have checked that all 8 bytes are there.
UfiCapacity CapacityAt(const BYTE* p) {
  UfiCapacity capacity;
  capacity.blocks = Get32(p);
  capacity.kind = static_cast<UfiCapacityKind>(p[4] & 0x03);
  capacity.blockLength = Get24(p + 5);
  return capacity;
}

// The block number fills bytes 2 to 5 and the count bytes 7 and 8: block 18 with 9 blocks gives 00
// 00 00 12 and 00 09.
UfiCommand Transfer10(BYTE operation, ULONG firstBlock, USHORT blocks) {
  UfiCommand command{};
  command[0] = operation;
  Put32(&command[2], firstBlock);
  Put16(&command[7], blocks);
  return command;
}

}  // namespace

UfiCommand UfiTestUnitReady() {
  return UfiCommand{};
}

UfiCommand UfiReadFormatCapacities(USHORT allocationLength) {
  UfiCommand command{};
  command[0] = 0x23;
  Put16(&command[7], allocationLength);
  return command;
}

UfiCommand UfiModeSense10(BYTE pageCode, USHORT allocationLength) {
  UfiCommand command{};
  command[0] = 0x5A;
  command[2] = pageCode & 0x3F;  // current values
  Put16(&command[7], allocationLength);
  return command;
}

UfiCommand UfiReadCapacity() {
  UfiCommand command{};
  command[0] = 0x25;
  return command;
}

UfiCommand UfiRead10(ULONG firstBlock, USHORT blocks) {
  return Transfer10(0x28, firstBlock, blocks);
}

UfiCommand UfiWrite10(ULONG firstBlock, USHORT blocks) {
  return Transfer10(0x2A, firstBlock, blocks);
}

UfiCommand UfiFormatTrack(BYTE cylinder) {
  UfiCommand command{};
  command[0] = 0x04;
  command[1] = 0x17;  // format data follows; defect list format 7
  command[2] = cylinder;
  // Bytes 3-4: interleave 0, the drive's own.
  Put16(&command[7], kUfiFormatParameterBytes);
  return command;
}

std::array<BYTE, kUfiFormatParameterBytes> UfiFormatParameters(BYTE head, ULONG blocks,
                                                               ULONG blockLength) {
  std::array<BYTE, kUfiFormatParameterBytes> list{};
  // FOV, DCRT, single track, and the side in bit 0.
  list[1] = static_cast<BYTE>(0xB0 | (head & 0x01));
  Put16(&list[2], 8);  // one format descriptor follows
  Put32(&list[4], blocks);
  Put24(&list[9], blockLength);
  return list;
}

std::optional<UfiCapacities> ParseFormatCapacities(std::span<const BYTE> data) {
  // Twelve bytes are the 4-byte header and the first descriptor.
  if (data.size() < 12) return std::nullopt;
  const size_t listBytes = data[3];
  if (listBytes < 8 || listBytes % 8 != 0) return std::nullopt;
  // The descriptors the list states, as far as the answer holds them whole.
  const size_t end = std::min(4 + listBytes, data.size());
  UfiCapacities capacities;
  capacities.current = CapacityAt(&data[4]);
  // With a list length of 24 and only 20 bytes received, end is 20: the descriptor at 12 is taken,
  // the one at 20 is not.
  for (size_t at = 12; at + 8 <= end; at += 8) {
    capacities.formattable.push_back(CapacityAt(&data[at]));
  }
  return capacities;
}

std::optional<UfiCapacity> ParseReadCapacity(std::span<const BYTE> data) {
  if (data.size() < 8) return std::nullopt;
  UfiCapacity capacity;
  // The drive gives the last block's number, so 2879 means 2880 blocks; 0xFFFFFFFF would wrap to
  // 0.
  capacity.blocks = Get32(&data[0]) + 1;
  capacity.blockLength = Get32(&data[4]);
  capacity.kind = UfiCapacityKind::kFormatted;
  return capacity;
}

std::optional<bool> ModeSenseWriteProtected(std::span<const BYTE> data) {
  // The mode data length counts the bytes after itself; the tab is in the fourth.
  if (data.size() < 4 || ((ULONG{data[0]} << 8) | data[1]) + 2 < 4) return std::nullopt;
  return (data[3] & 0x80) != 0;
}
