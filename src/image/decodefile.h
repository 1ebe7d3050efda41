// The decoder's side of decoding and encoding (trelvan-decoder: decodefile.cpp, unpack.cpp,
// gunzip.cpp, zippeek.cpp, telecheck.cpp, qmcheck.cpp, dskread.cpp): what runs under libarchive,
// zlib and libdsk, away from the program.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/decoder.h"

// Runs in the child: decodes fileName into imageFd.
DecoderResult DecodeInChild(const std::string& fileName, const std::string& member, int imageFd);
// The entries of an archive; on success the chosen image's bytes.
bool UnpackArchive(const std::string& fileName, const std::string& member, std::vector<BYTE>* bytes,
                   DecoderResult* result);
// The first bytes of a zip's members by name, without libarchive's inflating of whole blocks;
// Start is false where it cannot tell (no central directory of its own kind, another method).
class ZipPeek {
 public:
  explicit ZipPeek(const std::string& fileName);
  ~ZipPeek();
  ZipPeek(const ZipPeek&) = delete;
  ZipPeek& operator=(const ZipPeek&) = delete;
  bool Start(const std::string& name, size_t want, std::vector<BYTE>* start) const;

 private:
  struct Directory;
  int fd_ = -1;
  std::unique_ptr<Directory> directory_;
};
// The whole file, which the checks read at once: false when it cannot be read or is larger
// than twice the largest image (no compressed diskette is).
bool ReadSmallFile(const std::string& fileName, std::vector<BYTE>* bytes);
// The one stream of a gzip file, every member's trailer checked.
bool UnpackGzip(const std::string& fileName, std::vector<BYTE>* bytes, DecoderResult* result);
// Whether every checksum of a Teledisk or CopyQM file matches; *damage says which does not.
bool TelediskIntact(const std::string& fileName, std::string* damage);
bool CopyQmIntact(const std::string& fileName, std::string* damage);
// Reads a libdsk image sector by sector into imageFd as a raw image.
bool ReadWithLibdsk(const std::string& fileName, const ArchivalFormat& format, int imageFd,
                    DecoderResult* result);
// The checks of ours that a libdsk format's file must pass before libdsk reads it.
bool FormatChecksPass(const std::string& fileName, const ArchivalFormat& format,
                      std::string* damage);
// The libdsk step of a decode (ReadWithLibdsk). The in-process fuzzer puts one in its place
// that runs only our checks: libdsk's own crashes are the decoder process's to contain.
using LibdskStep = bool (*)(const std::string& fileName, const ArchivalFormat& format, int imageFd,
                            DecoderResult* result);
void SetLibdskStep(LibdskStep step);
// Writes the raw image as a file of libdsk's type into outFd.
DecoderResult WriteWithLibdsk(std::span<const BYTE> image, const FileGeometry& geometry,
                              const char* type, int outFd);
