// What a file is that holds no image the engine can use: "a 2.88M image", "a FAT16 file
// system", "an ext2 image", ... for the text that follows "Selected file doesn't contain a
// disk image !". Judged by the file's first bytes and its size alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/os2types.h"

// How many of the file's first bytes the description looks at (fewer where the file is
// shorter).
inline constexpr ULONG kDescribedStart = 65536;

std::string DescribeUnusableFile(std::span<const BYTE> start, std::uint64_t fileSize);

// The text shown after a failed load or compare: the job's string, then what the file is.
// Set by the job thread before its end report, taken by the front end after it.
void SetImageVerdict(const std::string& text);
std::string TakeImageVerdict();
