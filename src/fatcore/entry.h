// The FAT12 entry codec: twelve bits per cluster, two entries in three bytes. Every FAT reader
// and writer in the program goes through these two, so the packing exists once.
#pragma once

#include <optional>
#include <span>

#include "platform/os2types.h"

inline constexpr USHORT kFat12BadEntry = 0xFF7;
inline constexpr USHORT kFat12EndFirst = 0xFF8;  // 0xFF8 to 0xFFF end a chain
inline constexpr ULONG kFat12MostClusters = 4084;

// Where the word holding cluster's entry begins, counted from the start of the FAT copy.
constexpr ULONG Fat12EntryOffset(ULONG cluster) {
  return cluster * 3 / 2;
}

// The entry of cluster in fat (one FAT copy, or as much of it as is at hand); nothing when its
// two bytes do not both lie inside.
std::optional<USHORT> GetFat12Entry(std::span<const BYTE> fat, ULONG cluster);
// Writes the low twelve bits of value as cluster's entry, keeping the neighbour's four bits.
// false, and nothing written, when the two bytes do not both lie inside fat.
bool PutFat12Entry(std::span<BYTE> fat, ULONG cluster, USHORT value);
