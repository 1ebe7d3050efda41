// A saved file that takes the place of the old one only once it is complete, so that a full
// disk, a crash or a stop in the middle leaves the old file as it was.
#pragma once

#include <string>

#include "platform/os2types.h"
#include "platform/replace.h"

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { Discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Opens a new temporary file in the target's folder, or the target itself when that is no
  // regular file (a pipe or a device cannot be replaced, only written). Fails as opening the
  // target for writing would: a folder gives ERROR_DIRECTORY, a read-only file access denied,
  // a file in use a sharing violation.
  USHORT Open(const char* target);
  HFILE handle() const { return handle_; }
  // Flushes the data to storage, closes it and renames it over the target (with the old
  // file's permissions). On failure the temporary file is gone and the target untouched.
  USHORT Commit();
  // Closes and removes the temporary file. Nothing happens after a Commit.
  void Discard();

  // The temporary file's path while one is open (tests look for leftovers by it).
  const std::string& temporaryPath() const { return temporary_; }

 private:
  USHORT OpenTemporary();
  USHORT Close();
  void ReleaseGuard();

  std::string target_;
  std::string temporary_;  // empty when the target is written in place
  HFILE handle_ = 0;
  bool open_ = false;
  HFILE guard_ = 0;  // the old file, held while its replacement is written
  bool guarded_ = false;
  bool keepMode_ = false;
  unsigned mode_ = 0;
  unsigned owner_ = 0;
  unsigned group_ = 0;
};
