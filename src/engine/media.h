// The media the engine is built for, and the default layout chosen for a diskette that has
// none.
#pragma once

#include <array>

#include "fatcore/bpb.h"
#include "fatcore/media.h"

// The first 31 bytes of a device-parameter record for each medium, in this order: 360 KB,
// 1.2 MB, 720 KB, 1.44 MB, 1.68 MB (DMF). The first four are chosen by drive type; DMF only
// for an image of its own kind.
extern const std::array<MediumRecord, kMediaCount> DefaultMediaTable;

// A whole record for a medium: the table entry plus cylinders and the device type of the drive
// that medium belongs in (360 KB: type 0, 1.2 MB: 1, 720 KB: 2, 1.44 MB and 1.68 MB: 7).
BIOSPARAMETERBLOCK MediumLayout(Medium medium);

// Replaces offsets 0 to 30 of target with the entry chosen from target's device type and the
// image's sectors per track; cylinders, device type and attributes stay the drive's. A drive
// that takes 1.44 MB gets the DMF layout for an image of more than 18 sectors a track: a
// high-density diskette formats either way, and DMF fits no other layout.
void ChooseDefaultLayout(BIOSPARAMETERBLOCK& target, const BIOSPARAMETERBLOCK& image);
