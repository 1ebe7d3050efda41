// Arbitrary files through the decoder's own code, in this process: the checks of gzip,
// Teledisk and CopyQM and the unpacking of archives (libarchive included). Here, unlike in the
// decoder executable, a sanitizer's finding is the fuzzer's crash. Input:
// one byte that picks the signature the file begins with, then the rest of the file.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/decodefile.h"

namespace {

constexpr std::array<const char*, 7> kStarts{"IMD 1.18: 01/01/2000 00:00:00\r\n\x1A",
                                             "TD\0",
                                             "CQ\x14",
                                             "PK\x03\x04",
                                             "\x1F\x8B\x08",
                                             "\xFD"
                                             "7zXZ",
                                             "ACT Apricot disk image\x1A\x04"};
constexpr std::array<size_t, 7> kStartLengths{33, 3, 3, 4, 3, 5, 24};

// Our checks in libdsk's place; what libdsk itself makes of a file is the archival fuzzer's,
// through the decoder process.
bool ChecksOnly(const std::string& fileName, const ArchivalFormat& format, int,
                DecoderResult* result) {
  std::string damage;
  if (!FormatChecksPass(fileName, format, &damage)) {
    if (damage.empty()) std::abort();  // a refusal always says which check failed
    result->verdict = damage;
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLibdskStep(ChecksOnly);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pick = data[0] % kStarts.size();
  const std::string path = "/dev/shm/trelvan-fuzz-decode-" + std::to_string(getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(kStarts[pick], 1, kStartLengths[pick], file);
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  const int image = memfd_create("trelvan-fuzz-image", MFD_CLOEXEC);
  if (image < 0) std::abort();
  DecodeInChild(path, "", image);
  // A decoded file is never larger than the largest image.
  const off_t written = lseek(image, 0, SEEK_END);
  if (written > static_cast<off_t>(kLargestDecoded)) std::abort();
  close(image);
  std::remove(path.c_str());
  return 0;
}
