// A process that decodes one ImageDisk file, for the test that kills the program under its
// decoder: decode_child FILE. Prints the end of the decode as "kind code".
#include <cstdio>

#include "image/archival.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const ArchivalFormat* format =
      ArchivalFormatOf(std::span<const BYTE>(reinterpret_cast<const BYTE*>("IMD "), 4), "");
  DecodedFile decoded;
  const JobEnd end = DecodeArchivalFile(argv[1], *format, &decoded);
  std::printf("%d %d\n", end.kind, end.code);
  return 0;
}
