// Every format a file is known by from its first bytes, in one table: the archives and the
// archival diskette formats that the decoder reads, and the formats that are named only to
// say why a file holds no diskette image.
#pragma once

#include <span>

#include "image/archival.h"

struct FileSignature {
  ULONG offset;
  const char* bytes;
  ULONG length;
  ArchivalFormat decoded;  // name null: a format the program does not read
  const char* unusable;    // what such a file is called when it yields no image; null: the
                           // decoder's verdict tells
};

// The first row whose bytes start stands at its offset; null for none.
const FileSignature* FileSignatureOf(std::span<const BYTE> start);
