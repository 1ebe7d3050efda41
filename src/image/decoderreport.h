// The report the decoder sends back through its pipe: what it made of the file.
#pragma once

#include <string>
#include <vector>

#include "image/archival.h"

struct DecoderResult {
  bool ok = false;
  std::string format;
  bool bySectors = false;
  FileGeometry geometry;
  std::vector<ULONG> missingSectors;
  std::string verdict;
  std::vector<std::string> members;
};

std::string SerialiseReport(const DecoderResult& r);
// False when the report is not one the decoder wrote whole.
bool ParseReport(const std::string& in, DecoderResult* r);

// How the program and the decoder executable meet: the descriptors the decoder finds open,
// its limits, and the exit status by which it says it ran out of memory.
inline constexpr int kDecoderImageFd = 3;   // the memory file it writes the image into
inline constexpr int kDecoderReportFd = 4;  // the pipe it writes its report into
inline constexpr int kDecoderInputFd = 5;   // for an encode: the image to encode
inline constexpr unsigned kDecoderCpuSeconds = 20;
inline constexpr unsigned kDecoderMemoryMb = 512;
inline constexpr int kDecoderOutOfMemory = 71;
