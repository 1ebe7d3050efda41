// Files the program reads through libraries made for them: archives (zip and xz through
// libarchive, gzip through zlib) and the archival diskette formats (ImageDisk, Teledisk, CopyQM,
// ApriDisk, CFI and the other formats of libdsk). They are decoded by trelvan-decoder, a
// program of its own, into a memory file that holds a plain sector image, which the image jobs
// then read as they read any image file.
//
// The decoder is a process apart because the libraries are not ours to trust: on damaged files
// libdsk crashes (a truncated CopyQM file ends in a segmentation fault) and checks little; a
// crash, an endless loop or a runaway output ends only the decoder, and the file is refused.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "image/imageformat.h"

struct ArchivalFormat {
  const char* name;        // "ImageDisk", "zip", ...
  const char* libdskType;  // the libdsk driver; null for an archive
};
// The format a file belongs to by its first bytes (and, for CFI, which has no signature, by its
// name's ending); null for a file of neither kind.
const ArchivalFormat* ArchivalFormatOf(std::span<const BYTE> start, const std::string& fileName);

struct DecodedFile {
  int fd = -1;         // the memory file; closed with this record
  std::string format;  // "ImageDisk", "zip", "ImageDisk in a zip", ...
  // Decoded sector by sector (libdsk): the memory file is a raw image of this geometry, and
  // the sectors listed were missing or unreadable in the file (0xF6 in the image).
  bool bySectors = false;
  FileGeometry geometry;
  std::vector<ULONG> missingSectors;
  std::string verdict;               // when nothing could be decoded: what the file is
  std::vector<std::string> members;  // an archive of several images: their names

  DecodedFile() = default;
  DecodedFile(const DecodedFile&) = delete;
  DecodedFile& operator=(const DecodedFile&) = delete;
  ~DecodedFile();
  // A name under which DosOpen opens the memory file.
  std::string path() const;
};

// Decodes the file. Fails with kNotAnImage (the verdict says why, members lists an archive's
// images when one must be chosen) or with a system error.
JobEnd DecodeArchivalFile(const std::string& fileName, const ArchivalFormat& format,
                          DecodedFile* decoded);
// "a CopyQM file", "a zip".
std::string FormatNoun(const ArchivalFormat& format);

// The names of the images in a zip that holds several; empty for any other file (also a zip of
// one image). For the file dialog, which offers them to choose from.
std::vector<std::string> ImagesInArchive(const std::string& fileName);

// The image as an ImageDisk file (libdsk's writer, in a child process), in the memory file of
// encoded. A failure is a write fault; encoded->verdict says what went wrong.
JobEnd EncodeImageDisk(std::span<const BYTE> image, const FileGeometry& geometry,
                       DecodedFile* encoded);

// The entry of an archive to load when it holds several images; "" for none chosen. Set by the
// front end before a job starts.
void SetArchiveMember(const std::string& name);
std::string ArchiveMember();

// Whether a file's first bytes pass the raw or VMDISK recognition.
bool PlainImageStart(std::span<const BYTE> start);
