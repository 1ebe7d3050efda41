// What the box window shows of an archive folder's catalog: the diskettes in it, the last ones
// with their label, state and damaged files. Read with the JSON parser, as the command line's
// archive writes it (catalog.jsonl, one diskette a line).
#pragma once

#include <string>
#include <vector>

struct BoxDiskette {
  int number = 0;
  std::string image, label, state;  // state: "complete", "incomplete", "same as disk-0001.img"
  std::vector<std::string> damagedFiles;
};

// Every diskette of DIR/catalog.jsonl in the file's order; lines that are no catalog line (or
// one cut short by a run in progress) are passed over.
std::vector<BoxDiskette> ReadBoxCatalog(const std::string& dir);
