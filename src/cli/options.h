// The command line of trelvan-cli: a command, its operands and the options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "disk/drivemap.h"

enum class Command { None, Read, Write, Copy, Compare, Info, Convert, Vdisk, Rescue, Archive };

// What to answer when a sector cannot be read or written.
enum class ErrorPolicy { Ask, Abort, Ignore, Retry };

struct Options {
  Command command = Command::None;
  std::vector<std::string> operands;
  std::optional<bool> exact;    // --exact / --fast; unset: the engine's default (Exact)
  std::optional<int> verify;    // 0 none, 1 standard, 2 extended
  std::optional<int> format;    // 0 vmdisk, 1 raw
  std::optional<int> medium;    // convert: 360, 720, 1200, 1440 or 1680 (KB)
  DriveChoices drives;          // --drive A=... / B=...
  std::optional<int> codePage;  // DOS code page of labels and 8.3 names (default 437)
  std::string member;           // the image to take from an archive that holds several
  int copies = 1;
  bool yes = false;
  ErrorPolicy onError = ErrorPolicy::Ask;
  int retries = 0;  // for ErrorPolicy::Retry
  bool quiet = false;
  bool json = false;
  bool explain = false;
  // rescue and archive
  std::optional<int> passes;     // further passes after the first
  bool freeToo = false;          // --free
  std::string map;               // --map FILE
  std::optional<int> saveEvery;  // --save-every SECONDS
  std::string also;              // --also DRIVE
  std::string picture;           // --picture FILE
  std::string name;              // archive: --name PATTERN
  bool rescue = false;           // archive: --rescue
  bool help = false;
  bool version = false;
  // Arguments after "vdisk", handed over unchanged.
  std::vector<std::string> vdiskArguments;
};

// False with a message for the user in *error (exit status 2).
bool ParseArguments(int argc, const char* const* argv, Options* options, std::string* error);

// "A:" or "B:" (either case) names a drive; everything else is an image file.
bool IsDriveName(const std::string& operand);
// "A:" / "B:" in upper case.
std::string DriveOf(const std::string& operand);

const char* UsageText();
