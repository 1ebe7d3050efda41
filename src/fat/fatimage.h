// A small FAT12 writer: a freshly formatted diskette of one of the media, with a label, a
// serial number and a few files in the root directory, as a raw image.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fatcore/media.h"

struct FatFileEntry {
  std::string name;  // 8.3, made upper case
  std::vector<BYTE> data;
};

// false with *error when a name is not 8.3, a label is longer than 11 characters, or the files
// do not fit. Free sectors hold 0xF6, as formatting leaves them.
bool BuildFatImage(Medium medium, std::string_view label, ULONG serial,
                   std::span<const FatFileEntry> files, std::vector<BYTE>* image,
                   std::string* error);

// The demo diskette's files.
std::vector<FatFileEntry> DemoFiles();
