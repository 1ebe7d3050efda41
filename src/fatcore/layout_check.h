// Whether a layout is one the engine can work with, before anything is located by it.
#pragma once

#include "fatcore/bpb.h"

// True for the layouts that real formatters give the supported media: 512-byte sectors; a
// whole number of cylinders of a diskette geometry (40 cylinders of 8 or 9 sectors on one or
// two heads, 80 of 9, 15, 18 or 21 on two heads), the 16-bit sector count exact; 1, 2 or 4
// sectors per cluster; at least the boot sector reserved; 1 or 2 FATs; a root directory of
// whole sectors (entries a non-zero multiple of 16); a FAT media byte (0xF0, 0xF8 to 0xFF);
// boot sector, FATs and root directory inside the first cylinder; at least one data cluster,
// no more than FAT12 can number, and FATs large enough for every cluster's entry. Only offsets
// 0 to 30, the medium's part, are looked at.
bool IsSupportedLayout(const BIOSPARAMETERBLOCK& layout);
