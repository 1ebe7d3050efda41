/*
 * Packs and unpacks 12-bit entries through the 16-bit word that contains them. Clusters 4 and 5
 * start at bytes 6 and 7 and share byte 7: the even one takes the word's low twelve bits, the odd
 * one the high twelve.
 */
#include "fatcore/entry.h"

#include "fatcore/bpb.h"

std::optional<USHORT> GetFat12Entry(std::span<const BYTE> fat, ULONG cluster) {
  const ULONG at = Fat12EntryOffset(cluster);
  if (ULONG{at} + 2 > fat.size()) return std::nullopt;
  const USHORT word = le::Get16(&fat[at]);
  return (cluster & 1) ? static_cast<USHORT>(word >> 4) : static_cast<USHORT>(word & 0x0FFF);
}

bool PutFat12Entry(std::span<BYTE> fat, ULONG cluster, USHORT value) {
  const ULONG at = Fat12EntryOffset(cluster);
  if (ULONG{at} + 2 > fat.size()) return false;
  const USHORT twelve = value & 0x0FFF;
  const USHORT word = le::Get16(&fat[at]);
  const USHORT updated = (cluster & 1) ? static_cast<USHORT>((word & 0x000F) | (twelve << 4))
                                       : static_cast<USHORT>((word & 0xF000) | twelve);
  le::Put16(&fat[at], updated);
  return true;
}
