// The lines of an archive's catalogs: one a diskette in catalog.jsonl and catalog.csv, one a
// file or directory in files.jsonl and files.csv. Each record is written to and read back from
// its JSON line, and a CSV line is always made from the record, so the two files agree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/os2types.h"

struct ImageRecord {
  int number = 0;
  std::string image, captured, drive;
  std::string crc32, md5, sha1, sha256;
  std::string medium, label, serial, oem, duplicateOf;
  ULONG files = 0, bytesUsed = 0, badSectors = 0;
  std::vector<std::string> damagedFiles;
  USHORT passes = 0;
  long long seconds = 0;
  bool complete = true;
};

struct FileRecord {
  int number = 0;  // the diskette's
  std::string path;
  bool directory = false;
  ULONG size = 0;
  std::string date, time, attributes;  // "1994-03-17", "12:30:04", "RHSA" letters
  std::string sha256;                  // of the file's bytes; empty for a directory
  bool intact = true;
  std::vector<ULONG> lostSectors;  // logical sectors of the file that could not be read
};

std::string JsonLineOf(const ImageRecord& r);
std::string JsonLineOf(const FileRecord& r);
// Any spacing and member order; nullopt when the line is no JSON object with a number.
std::optional<ImageRecord> ImageRecordOf(const std::string& line);
std::optional<FileRecord> FileRecordOf(const std::string& line);

extern const char kImageCsvHeader[];
extern const char kFileCsvHeader[];
std::string CsvLineOf(const ImageRecord& r);
std::string CsvLineOf(const FileRecord& r);
// A CSV field: quoted when it must be, and one a spreadsheet would take for a formula (it
// starts with = + - @, a tab or a carriage return) neutralised by a leading apostrophe, as
// OWASP recommends.
std::string CsvField(const std::string& field);

// DOS's packed date and time as text; "" for a zero date.
std::string DosDateText(USHORT date);
std::string DosTimeText(USHORT time);
std::string AttributeLetters(BYTE attributes);
