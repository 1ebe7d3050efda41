// Laying out an image's first cylinder for another medium of its pair (360 KB with 720 KB,
// 1.2 MB with 1.44 MB), the volume serial number field and its checksum.
#pragma once

#include <span>

#include "fatcore/bpb.h"

inline constexpr int kBootBpbOffset = 11;  // the record's first bytes, from here on
inline constexpr int kBootBpbBytes = 25;   // offsets 11 to 35 are written from the record
inline constexpr int kBootSignatureOffset = 38;
inline constexpr int kVolumeSerialOffset = 39;

// True when an image of layout source can be laid out for target: 512-byte sectors on both,
// and the same sectors per cluster, reserved sectors, number of FATs and root entries, so
// cluster numbers stay valid and only the FATs change size.
bool CanRelayFirstCylinder(const BIOSPARAMETERBLOCK& source, const BIOSPARAMETERBLOCK& target);

// Builds the target's first cylinder in destination (its whole size is produced; pass the
// target's bytes per cylinder): the image's reserved sectors with boot sector offsets 11 to 35
// taken from target (36 to 42, drive number, signature and serial number, stay the image's),
// each FAT copy cut or zero-extended to target's size with target's media byte first, then the
// root directory and the data that follows. Returns the image offset where the target's
// cylinder 1 begins. Returns 0, and leaves destination unchanged, when the layouts do not pass
// CanRelayFirstCylinder or a copy would leave image or destination.
ULONG RelayFirstCylinder(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& source,
                         const BIOSPARAMETERBLOCK& target, std::span<BYTE> destination);

// Stores serial at offset 39 of bootSector, only when it carries the extended boot signature
// (0x28 or 0x29 at offset 38); a boot sector without one has no serial field, and its bytes
// there are boot code or label. Returns whether it stored.
bool StoreVolumeSerial(std::span<BYTE> bootSector, ULONG serial);

// Adds each byte and rotates right by two; the new serial number is this over a date and time
// record.
ULONG VolumeSerialChecksum(std::span<const BYTE> bytes);
