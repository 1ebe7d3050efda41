/*
 * Turns the argument list into an Options record and rejects combinations that no command can
 * carry out. ParseArguments walks the arguments once, passing options to ParseOption and
 * collecting the rest as the command and its operands. Only then does it check operand counts,
 * operand kinds and options that belong to particular commands, so options may stand before or
 * after the command. The first problem ends the parse with a message in *error, and the record may
 * then be partly filled. Callers should pass a freshly constructed Options, since its defaults are
 * what the checks compare against.
 */
#include "cli/options.h"

#include <cstdlib>
#include <cstring>

namespace {

// Operand limits are inclusive: read with {1, 2} takes a drive alone or a drive and a file.
struct CommandName {
  const char* name;
  Command command;
  size_t minOperands, maxOperands;
};
// ParseArguments uses this table twice, to recognise the command word and to check the operand
// count. The zero limits for vdisk are not applied, because its arguments go to a separate list.
constexpr CommandName kCommands[] = {
    {"read", Command::Read, 1, 2},       {"write", Command::Write, 2, 2},
    {"copy", Command::Copy, 2, 2},       {"compare", Command::Compare, 2, 2},
    {"info", Command::Info, 1, 1},       {"convert", Command::Convert, 2, 2},
    {"vdisk", Command::Vdisk, 0, 0},     {"rescue", Command::Rescue, 2, 2},
    {"archive", Command::Archive, 2, 3},
};

// Accepts plain decimal digits only, so signs, spaces and suffixes fail. *value is written only on
// success, which leaves a caller's default intact when the text is refused.
bool ParseCount(const std::string& text, int low, int high, int* value) {
  // Six digits at most keeps the number at or below 999999, so atoi cannot overflow an int.
  // Leading zeros count towards the length: "000099" passes, "0000099" does not.
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int v = std::atoi(text.c_str());
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// Options that take a value accept "--name value" and "--name=value".
class Arguments {
 public:
  Arguments(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}
  bool Done() const { return next_ >= argc_; }
  // The caller must have checked Done() first; there is no bounds check here.
  std::string Next() { return argv_[next_++]; }
  // An inline value wins and leaves the position alone; otherwise the next argument is consumed.
  // An empty inlineValue means that no "=value" was given, which is why ParseOption refuses
  // "--name=" before calling this.
  bool Value(const std::string& option, std::string* inlineValue, std::string* value) {
    if (!inlineValue->empty()) {
      *value = *inlineValue;
      return true;
    }
    // Whatever follows is taken as the value, even when it looks like an option: in "--map --json"
    // the map file is named "--json".
    if (Done()) return false;
    *value = Next();
    (void)option;
    return true;
  }

 private:
  int argc_;
  const char* const* argv_;
  // Starts at 1 to skip the program name in argv[0].
  int next_ = 1;
};

// Handles one option, pulling its value from args when it needs one. Returns false with *error set
// for an unknown option, a missing or unwanted value, or a value out of range. A repeated
// single-valued option overwrites the earlier one.
bool ParseOption(const std::string& arg, Arguments& args, Options* o, std::string* error) {
  std::string name = arg, inlineValue;
  // Splits at the first '=' only, so the value may contain more of them: "--on-error=retry=3"
  // gives the name "--on-error" and the value "retry=3".
  const size_t eq = arg.find('=');
  if (eq != std::string::npos) {
    name = arg.substr(0, eq);
    inlineValue = arg.substr(eq + 1);
    if (inlineValue.empty()) {
      *error = "option " + name + " needs a value";
      return false;
    }
  }
  // Sets a switch, refusing an inline value: "--quiet=1" is an error and does not count as quiet.
  auto flag = [&](bool* target) {
    if (!inlineValue.empty()) {
      *error = "option " + name + " takes no value";
      return false;
    }
    *target = true;
    return true;
  };
  std::string value;
  // Fills value or sets the message. Call it at most once per option, as each call without an
  // inline value consumes another argument.
  auto needValue = [&]() {
    if (args.Value(name, &inlineValue, &value)) return true;
    *error = "option " + name + " needs a value";
    return false;
  };
  if (name == "--help" || name == "-h") return flag(&o->help);
  if (name == "--version") return flag(&o->version);
  if (name == "--yes" || name == "-y") return flag(&o->yes);
  if (name == "--quiet" || name == "-q") return flag(&o->quiet);
  if (name == "--json") return flag(&o->json);
  if (name == "--explain") return flag(&o->explain);
  if (name == "--free") return flag(&o->freeToo);
  if (name == "--rescue") return flag(&o->rescue);
  if (name == "--passes") {
    int passes = 0;
    if (!needValue()) return false;
    // The comma operator in returns like this one first stores the message and then yields false
    // as the result.
    if (!ParseCount(value, 0, 99, &passes))
      return *error = "--passes takes a number from 0 to 99", false;
    // Stored in an optional so that an explicit 0 differs from not given; the later check on which
    // commands take --passes relies on that.
    o->passes = passes;
    return true;
  }
  if (name == "--save-every") {
    int seconds = 0;
    if (!needValue()) return false;
    if (!ParseCount(value, 1, 3600, &seconds))
      return *error = "--save-every takes a number of seconds from 1 to 3600", false;
    o->saveEvery = seconds;
    return true;
  }
  // The three options differ only in the field they fill. The conditional expression yields a
  // reference to that field, so the assignment writes straight into Options.
  if (name == "--map" || name == "--picture" || name == "--name") {
    if (!needValue()) return false;
    (name == "--map" ? o->map : name == "--picture" ? o->picture : o->name) = value;
    return true;
  }
  if (name == "--also") {
    if (!needValue()) return false;
    if (!IsDriveName(value)) return *error = "--also takes a drive (A: or B:)", false;
    // Normalised to upper case, so "b:" and "B:" are stored alike.
    o->also = DriveOf(value);
    return true;
  }
  if (name == "--fast" || name == "--exact") {
    // The flag result itself is thrown away; calling flag serves to refuse an inline value. The
    // option's name then decides the mode, and with "--fast --exact" the last one wins.
    bool set = false;
    if (!flag(&set)) return false;
    o->exact = name == "--exact";
    return true;
  }
  if (name == "--verify") {
    if (!needValue()) return false;
    if (value == "none")
      o->verify = 0;
    else if (value == "standard")
      o->verify = 1;
    else if (value == "extended")
      o->verify = 2;
    else
      return *error = "--verify takes none, standard or extended", false;
    return true;
  }
  // These numbers go unchanged into the ImageMode setting, so they must stay in step with it.
  // Leaving the option out is not the same as giving 0, which selects vmdisk.
  if (name == "--format") {
    if (!needValue()) return false;
    if (value == "vmdisk")
      o->format = 0;
    else if (value == "raw")
      o->format = 1;
    else if (value == "imd")
      o->format = 2;
    else
      return *error = "--format takes vmdisk, raw or imd", false;
    return true;
  }
  // The medium is kept as a size in KB, with a few spellings for each: "1.44M", "1.44m" and
  // "1440K" all become 1440. Other forms, such as "1440k", are refused.
  if (name == "--medium") {
    if (!needValue()) return false;
    if (value == "360K" || value == "360k")
      o->medium = 360;
    else if (value == "720K" || value == "720k")
      o->medium = 720;
    else if (value == "1.2M" || value == "1.2m" || value == "1200K")
      o->medium = 1200;
    else if (value == "1.44M" || value == "1.44m" || value == "1440K")
      o->medium = 1440;
    else if (value == "1.68M" || value == "1.68m" || value == "1680K")
      o->medium = 1680;
    else
      return *error = "--medium takes 360K, 720K, 1.2M, 1.44M or 1.68M", false;
    return true;
  }
  if (name == "--member") {
    if (!needValue()) return false;
    o->member = value;
    return true;
  }
  if (name == "--drive") {
    if (!needValue()) return false;
    if (!TakeDriveAssignment(value, &o->drives))
      return *error = "--drive takes A=VALUE or B=VALUE", false;
    return true;
  }
  if (name == "--codepage") {
    int page = 0;
    if (!needValue()) return false;
    // The upper limit is the largest value a USHORT holds, which is the type the page is cast to
    // before use.
    if (!ParseCount(value, 1, 65535, &page))
      return *error = "--codepage takes a DOS code page number (437, 850, ...)", false;
    o->codePage = page;
    return true;
  }
  if (name == "--copies") {
    if (!needValue()) return false;
    // Parses straight into the option field; a refused number leaves the previous count in place.
    if (!ParseCount(value, 1, 999, &o->copies))
      return *error = "--copies takes a number from 1 to 999", false;
    return true;
  }
  // The retry form carries its own number. For "retry=3" the prefix test matches at position 0,
  // and substr(6) leaves "3" to be parsed as 1 to 100. A bad number such as "retry=0" fails that
  // test and falls through to the error message.
  if (name == "--on-error") {
    if (!needValue()) return false;
    if (value == "ask")
      o->onError = ErrorPolicy::Ask;
    else if (value == "abort")
      o->onError = ErrorPolicy::Abort;
    else if (value == "ignore")
      o->onError = ErrorPolicy::Ignore;
    else if (value.rfind("retry=", 0) == 0 && ParseCount(value.substr(6), 1, 100, &o->retries))
      o->onError = ErrorPolicy::Retry;
    else
      return *error = "--on-error takes ask, abort, ignore or retry=N (N from 1 to 100)", false;
    return true;
  }
  *error = "unknown option " + name;
  return false;
}

// "-qy": single-letter options run together, as getopt takes them. None of them takes a value.
bool IsBundle(const std::string& arg) {
  // "-qy" qualifies, while "-q" is too short and "--quiet" has a second dash. An argument with '='
  // is kept whole, so that "-q=1" reaches ParseOption as one option and is refused for its value.
  return arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && arg.find('=') == std::string::npos;
}

// "-" is standard input for an image that is read and standard output for one that is saved,
// where the stream is free for it.
bool StandardStreamsFit(const Options& o, std::string* error) {
  // Expects the operand count and kinds to have been checked already, because it judges operands
  // by position alone.
  const auto& ops = o.operands;
  // The bounds check matters for read, which may have no second operand.
  const auto dash = [&](size_t i) { return i < ops.size() && ops[i] == "-"; };
  const bool savesToOutput =
      (o.command == Command::Read || o.command == Command::Convert) && dash(1);
  // Both would be written to the same stream, and the JSON text would end up mixed into the image
  // bytes.
  if (savesToOutput && o.json)
    return *error = "--json and an image both want standard output (-)", false;
  // One dash is fine, as the other side is then a file or a drive.
  if (o.command == Command::Compare && dash(0) && dash(1))
    return *error = "compare: standard input (-) holds one image, not both", false;
  // A single copy needs no prompt for the next diskette, so it may still take its image from
  // standard input.
  if (o.command == Command::Write && dash(0) && o.copies > 1)
    return *error =
               "write: with the image on standard input (-), nothing is left there to "
               "answer the prompts for --copies",
           false;
  if (o.command == Command::Rescue && dash(1))
    return *error =
               "rescue: the image is a file the rescue comes back to, not standard output "
               "(-)",
           false;
  if (o.command == Command::Archive && dash(1))
    return *error = "archive: DIR is a folder, not standard output (-)", false;
  return true;
}

}  // namespace

// Exactly two characters, so "A:disk.img" and "C:" count as image files and not as drives.
bool IsDriveName(const std::string& operand) {
  return operand.size() == 2 && operand[1] == ':' &&
         (operand[0] == 'A' || operand[0] == 'B' || operand[0] == 'a' || operand[0] == 'b');
}

std::string DriveOf(const std::string& operand) {
  // Clears the ASCII bit that separates the cases: 'a' (0x61) becomes 'A' (0x41), and 'A' stays as
  // it is. Call it only with a name that IsDriveName accepts, since other characters could be
  // altered and an empty string has no drive letter.
  return std::string(1, static_cast<char>(operand[0] & ~0x20)) + ":";
}

// Returns true with a usable record, or false with a message in *error. With --help or --version
// it returns true before the command and operands are checked, so the caller must deal with those
// two before relying on them.
bool ParseArguments(int argc, const char* const* argv, Options* o, std::string* error) {
  Arguments args(argc, argv);
  bool onlyOperands = false;
  while (!args.Done()) {
    std::string arg = args.Next();
    // Once vdisk has been seen, everything after it is stored untouched, "--help" and "--"
    // included. Options placed before the word vdisk are still parsed here as the program's own.
    if (o->command == Command::Vdisk) {
      o->vdiskArguments.push_back(arg);
      continue;
    }
    // Only the first "--" is special. After it every argument is a command or operand, which
    // allows file names that begin with a dash; a second "--" is an ordinary operand.
    if (!onlyOperands && arg == "--") {
      onlyOperands = true;
    } else if (!onlyOperands && IsBundle(arg)) {
      // Each letter is parsed as an option of its own, so "-qy" acts like "-q -y". An unknown
      // letter fails the whole parse, though letters before it have already taken effect.
      for (char letter : arg.substr(1))
        if (!ParseOption(std::string{'-', letter}, args, o, error)) return false;
    } else if (!onlyOperands && arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not come here, because the length test leaves it to be stored as an
      // operand for the standard streams.
      if (!ParseOption(arg, args, o, error)) return false;
    } else if (o->command == Command::None) {
      // The first argument that is not an option must be the command word, matched exactly and in
      // lower case.
      for (const auto& c : kCommands)
        if (arg == c.name) o->command = c.command;
      if (o->command == Command::None) {
        *error = "unknown command " + arg;
        return false;
      }
    } else {
      o->operands.push_back(arg);
    }
  }
  // Stops here so that help and version work without a command or with operands missing. Bad
  // options and unknown commands have already been refused by the loop above.
  if (o->help || o->version) return true;
  if (o->command == Command::None) {
    *error = "no command given";
    return false;
  }
  // Must come before the switch below: the checks there index operands on the strength of these
  // limits.
  for (const auto& c : kCommands) {
    if (c.command != o->command || c.command == Command::Vdisk) continue;
    if (o->operands.size() < c.minOperands || o->operands.size() > c.maxOperands) {
      *error = std::string(c.name) + ": wrong number of operands";
      return false;
    }
  }
  const auto& ops = o->operands;
  // False for an operand that is not there, so a negated test such as !drive(1) also catches a
  // missing one.
  auto drive = [&](size_t i) { return i < ops.size() && IsDriveName(ops[i]); };
  switch (o->command) {
    case Command::Read:
      // The second operand is looked at only if present. It must not be a drive, so "read A: B:"
      // is refused; that is what copy is for.
      if (!drive(0) || (ops.size() == 2 && drive(1)))
        return *error = "read: give a drive (A: or B:) and optionally an image file", false;
      break;
    case Command::Write:
      // The source is left unchecked because it may be either a drive or an image file.
      if (!drive(1)) return *error = "write: the target must be a drive (A: or B:)", false;
      break;
    case Command::Copy:
      // The same drive may be named twice, as "copy A: A:" is a valid way to work with a single
      // drive.
      if (!drive(0) || !drive(1)) return *error = "copy: give two drives (A: or B:)", false;
      break;
    case Command::Convert:
      if (drive(0) || drive(1)) return *error = "convert: works on image files only", false;
      break;
    case Command::Rescue:
      // The count check has already guaranteed two operands, so !drive(1) here means an image file
      // was given.
      if (!drive(0) || drive(1))
        return *error = "rescue: give a drive (A: or B:) and an image file", false;
      break;
    case Command::Archive:
      // The folder is the last operand, whether there are two or three. With three, the first two
      // must be different drives; comparing through DriveOf makes "archive A: a: box" fail, since
      // both become "A:".
      if (!drive(0) || drive(o->operands.size() - 1) ||
          (o->operands.size() == 3 &&
           (!drive(1) || DriveOf(o->operands[0]) == DriveOf(o->operands[1]))))
        return *error = "archive: give a drive (A: or B:), or both, and a folder", false;
      // An empty name means that the default pattern applies, so only a given pattern must contain
      // '#'.
      if (!o->name.empty() && o->name.find('#') == std::string::npos)
        return *error = "--name needs a run of # for the diskette's number", false;
      if (o->name.find('/') != std::string::npos)
        return *error = "--name is a file name in the folder, without /", false;
      break;
    default:
      break;
  }
  if (!StandardStreamsFit(*o, error)) return false;
  // From here on, options that mean nothing to the chosen command are refused, not ignored, so a
  // misplaced option is noticed before any diskette is touched. Copies can be caught only above 1:
  // "--copies 1" equals the default and passes with any command.
  if (o->copies > 1 && o->command != Command::Write && o->command != Command::Copy) {
    *error = "--copies applies to write and copy";
    return false;
  }
  if (o->medium && o->command != Command::Convert) {
    *error = "--medium applies to convert";
    return false;
  }
  // Rescue and archive share the options for going back over missing sectors, so they are tested
  // as a pair.
  const bool rescuing = o->command == Command::Rescue || o->command == Command::Archive;
  // Tests whether --format was given at all, not its value, so even "--format raw" is refused.
  if (rescuing && o->format) {
    *error = "rescue and archive save raw sector images (a map's positions are the file's)";
    return false;
  }
  // The optional is tested for presence, so "--passes 0" is refused for other commands as well.
  if (!rescuing && (o->passes || o->freeToo)) {
    *error = "--passes and --free apply to rescue and archive";
    return false;
  }
  // An empty string stands for an option not given, so a new string option for rescue needs the
  // same kind of test here. Archive is excluded too, although it shares --passes and --free.
  if (o->command != Command::Rescue &&
      (!o->map.empty() || !o->also.empty() || !o->picture.empty() || o->saveEvery)) {
    *error = "--map, --also, --picture and --save-every apply to rescue";
    return false;
  }
  // Here rescue is the --rescue switch of archive, not the command of the same name.
  if (o->command != Command::Archive && (!o->name.empty() || o->rescue)) {
    *error = "--name and --rescue apply to archive";
    return false;
  }
  if (o->explain && o->command != Command::Compare) {
    *error = "--explain applies to compare";
    return false;
  }
  return true;
}

// Returns a string literal, which lives as long as the program and must not be freed. The limits
// and defaults quoted in it are written by hand, so a change to a range in ParseOption, to the
// command table or to a default has to be repeated here.
const char* UsageText() {
  return R"(Usage: trelvan-cli COMMAND [OPTIONS] OPERANDS

Copies and compares PC diskettes (FAT12: 360K, 720K, 1.2M, 1.44M, 1.68M DMF, and the
160K, 180K and 320K layouts of the 5.25-inch diskette) and image files.
A drive is A: or B:; every other operand is an image file: a raw or VMDISK image, an
ImageDisk, Teledisk, CopyQM, ApriDisk, CFI or other libdsk image, or any of these in a zip,
gzip or xz file. A FILE of - is standard input for an image that is read and standard
output for one that is saved (read A: - | xz > a.img.xz).

Commands:
  read DRIVE [FILE]      read a diskette; with FILE, save its image (format by --format)
  write SOURCE DRIVE     write an image file or a diskette (read first) to the diskette in
                         DRIVE; with --copies N the image is read once and written N times,
                         and the program asks for the next diskette between copies
  copy DRIVE DRIVE       read the first diskette and write it to the second (A: A: works:
                         you are asked to change the diskette)
  compare SOURCE TARGET  compare an image file or diskette with another one
  info SOURCE            medium, geometry, file format, label, serial number, clusters in
                         use, free and bad (with the files they touch), damage found in the
                         directory tree, and the tracks Fast mode would move
  convert IN OUT         convert an image file: to the other file format (--format), and with
                         --medium to the paired medium (360K <-> 720K, 1.2M <-> 1.44M;
                         1.68M DMF pairs with none)
  rescue DRIVE FILE      get every sector that can be read off a failing diskette into FILE
                         (a raw image): a first pass over every track that never stops at a
                         bad sector, then passes back for the missing sectors of the system
                         area and of files; reports per file what is intact or damaged
  archive DRIVE [DRIVE] DIR
                         image a box of diskettes into DIR, each read as soon as the drive
                         sees it (or on Enter), from one drive or both at once; catalogs of
                         the images (DIR/catalog.jsonl, .csv) and of their files (files.*)
  vdisk ...              virtual diskettes (trelvan-cli vdisk --help)

Options:
  --exact / --fast       transfer every track (default), or only tracks that hold data
  --verify MODE          none (default), standard (the drive reads back every write) or
                         extended (also compare the whole target after every write)
  --format vmdisk|raw|imd
                         format of saved image files (default raw: the plain sector image
                         emulators take; vmdisk: 8-byte geometry header, then the sectors;
                         imd: an ImageDisk file, written by libdsk)
  --medium 360K|720K|1.2M|1.44M|1.68M
                         convert: the medium of the output (only the pair of the input's)
  --member NAME          the image to take from a zip that holds several (a zip, gzip or
                         xz file that holds one image is read as that image)
  --drive A=VALUE, --drive B=VALUE
                         what stands behind a drive (see Drives below)
  --copies N             write: number of target diskettes (1 to 999)
  --codepage N           the DOS code page of volume labels and 8.3 file names on the
                         diskettes (default 437; 850, 852, 866, ... as the system knows them)
  --yes, -y              overwrite a target diskette that holds data without asking
  --on-error POLICY      answer for sectors that cannot be read or written: ask (default; on
                         a terminal you are asked, otherwise the job is aborted), abort,
                         ignore (skip it: an unreadable free sector is filled with 0xF6, an
                         unwritable one is marked bad in the target's FAT; a target whose
                         bad sectors a file needs is written all the same), retry=N (try
                         again N times, then abort)
                         Every sector skipped, filled or marked bad is listed at the end with
                         its place and the file or area it belongs to.
  --explain              compare: after a difference, list the sectors that differ and the
                         files or areas they belong to
  --passes N             rescue, archive: passes back for missing sectors after the first
                         (0 to 99; rescue 3 by default, archive 0 unless --rescue)
  --free                 rescue, archive: go back for sectors of free clusters too
  --map FILE             rescue: the map of sector states in GNU ddrescue's mapfile format;
                         when FILE exists the rescue continues from it and the image FILE
  --save-every SECONDS   rescue: save the image and the map at least this often while
                         reading (1 to 3600, 30 by default), and at the end of every pass
  --also DRIVE           rescue: read the same diskette (or a copy of it) in DRIVE too and
                         take from it what the first drive missed
  --picture FILE         rescue: a picture of the disk (SVG) coloured by sector state
  --name PATTERN         archive: image file names, # runs the diskette's number
                         (default disk-####.img)
  --rescue               archive: 3 passes back for missing sectors (--passes sets others)
  --quiet, -q            no progress and no notes; only results and errors (short
                         options go together: -qy)
  --json                 results as JSON on standard output
  --help, -h             this text
  --version              the program's version

Progress goes to standard error: a bar on a terminal, a line per quarter otherwise.
Questions are asked on the terminal; without one they are answered by --on-error and --yes,
never left waiting. Prompts for the next diskette read a line from standard input (Enter goes
on; q or the end of input stops). Ctrl-C asks the running job to stop at the next cylinder; a
second Ctrl-C, or one at a prompt, ends at once. The drive is released either way.
Messages go to standard error as "trelvan-cli: FILE: what happened" and are written in the
locale's character set (what it cannot show is transliterated).

Drives: --drive, else TRELVAN_DRIVE_A / TRELVAN_DRIVE_B, else ~/.config/trelvan/drives.conf.
VALUE is a virtual diskette file (vdisk:PATH or a plain path), a device (dev:PATH or a path
under /dev/), or none.

Exit status:
  0  done (compare: no difference)
  1  the diskettes or image files differ
  2  usage error (bad command, option or operand)
  3  the job failed (the message says why), or standard output could not be written
  4  declined (an overwrite or question answered No, q or the end of input at a
     next-diskette prompt)
  5  rescue: incomplete (sectors of the system area or of files are still missing);
     archive: at least one diskette was saved incomplete
After Ctrl-C and its clean-up the program ends by SIGINT itself (130 in the shell), so that a
shell loop over diskettes stops too.
)";
}
