// What the program and its decoder both know of decoding: the limits, the name of a stream,
// whether bytes look like an image (decoder.cpp). The decoder's own side is decodefile.h.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "image/archival.h"
#include "image/decoderreport.h"

// Largest decoded file the child writes; more is no diskette.
inline constexpr ULONG kLargestDecoded = 4u << 20;
// An archive's only entry, not recognised as an image, is handed on to be described when it
// is at least this large; a small one is a text or a program.
inline constexpr size_t kSoleEntryShown = 65536;
// A gzip or xz file holds one stream without a name of its own: it is named after the file.
std::string StreamName(const std::string& fileName);
// Whether bytes look like an image the program reads: a raw or VMDISK image, or a libdsk format.
bool LooksLikeImage(std::span<const BYTE> bytes, const std::string& name);
