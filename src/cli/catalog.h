// The catalogs of an archive folder, shared by every archive that writes into it (one process
// a drive): numbers are reserved and lines appended under a lock on the folder, each
// diskette's lines go in whole or not at all, and what an interrupted append left (a line cut
// short, file lines of a diskette whose own line is missing, a CSV behind its JSON Lines) is
// mended the next time the lock is taken.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/catalog_records.h"

inline constexpr char kCatalogJson[] = "catalog.jsonl";
inline constexpr char kCatalogCsv[] = "catalog.csv";
inline constexpr char kFilesJson[] = "files.jsonl";
inline constexpr char kFilesCsv[] = "files.csv";

// The pattern's first run of '#' replaced by the number, zero-padded to the run's length.
std::string NameFor(const std::string& pattern, int number);

class Catalog {
 public:
  explicit Catalog(std::string dir) : dir_(std::move(dir)) {}
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Makes the folder when it is missing and reads the catalogs; false with the reason.
  bool Open(std::string* why);
  // The next free number (after every one catalogued or reserved, and no image of that name
  // in the folder), reserved for this process until Commit or Release.
  bool Reserve(const std::string& pattern, int* number, std::string* why);
  // The number Reserve would give now, for a prompt; 0 when the catalogs cannot be read.
  int Peek(const std::string& pattern);
  void Release(int number);
  // Appends the diskette's file lines and its own line to the four catalogs, all or none;
  // sets image->duplicateOf from the diskettes catalogued so far.
  bool Commit(ImageRecord* image, const std::vector<FileRecord>& files, std::string* why);

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  struct Loaded {
    std::vector<ImageRecord> images;
    std::vector<FileRecord> files;
  };
  bool LoadMended(Loaded* loaded, std::string* why);
  std::set<int> LiveReservations();
  int NextFree(const Loaded& loaded, const std::string& pattern);
  bool Append(const Loaded& loaded, const ImageRecord& image, const std::vector<FileRecord>& files,
              std::string* why);

  std::string dir_;
  int dirFd_ = -1;
  std::set<int> reserved_;  // by this process
};
