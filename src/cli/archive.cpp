// trelvan-cli archive DRIVE DIR: a box of diskettes imaged one after the other, each under a
// numbered name, with one catalog for the box in JSON Lines and CSV.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "cli/commands.h"
#include "cli/report.h"
#include "cli/rescuereport.h"
#include "cli/savefile.h"
#include "cli/sha256.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"
#include "engine/jobs/rescue.h"

namespace {

constexpr char kDefaultPattern[] = "disk-####.img";
constexpr char kCatalogJson[] = "catalog.jsonl";
constexpr char kCatalogCsv[] = "catalog.csv";
constexpr char kCsvHeader[] =
    "number,image,sha256,medium,label,serial,oem,files,bytes_used,bad_sectors,damaged_files,"
    "passes,seconds,duplicate_of,complete";

struct Known {
  std::string image, sha256;
};

struct Entry {
  int number = 0;
  std::string image, sha256, medium, label, serial, oem, duplicateOf;
  ULONG files = 0, bytesUsed = 0, badSectors = 0;
  std::vector<std::string> damagedFiles;
  USHORT passes = 0;
  double seconds = 0;
  bool complete = true;
};

// The pattern's first run of '#' replaced by the number, zero-padded to the run's length.
std::string NameFor(const std::string& pattern, int number) {
  const size_t first = pattern.find('#');
  size_t last = first;
  while (last < pattern.size() && pattern[last] == '#') ++last;
  std::string digits = std::to_string(number);
  if (digits.size() < last - first) digits.insert(0, last - first - digits.size(), '0');
  return pattern.substr(0, first) + digits + pattern.substr(last);
}

// A string member of one catalog line as this program writes them.
std::string FieldOf(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  size_t i = line.find(start);
  if (i == std::string::npos) return "";
  std::string value;
  for (i += start.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return value;
}

std::vector<Known> ReadCatalog(const std::string& path) {
  std::vector<Known> known;
  std::string text;
  if (!ReadWholeFile(path, &text)) return known;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    if (!line.empty()) known.push_back({FieldOf(line, "image"), FieldOf(line, "sha256")});
    begin = end + 1;
  }
  return known;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string OemName(std::span<const BYTE> image) {
  std::string oem;
  for (size_t i = 3; i < 11 && i < image.size(); ++i)
    oem += image[i] >= 0x20 && image[i] < 0x7F ? char(image[i]) : '?';
  return Trimmed(oem);
}

void Describe(Entry& e) {
  const std::span<const BYTE> image = ImageBytes();
  e.medium = MediumName(Job.Image.SourceBpb.sizeKb());
  e.oem = OemName(image);
  e.passes = Rescue.passesRun;
  const fatwalk::Walk walk = WalkRescued(image, Job.Image.SourceBpb, Rescue);
  if (walk.valid) {
    e.label = walk.label;
    if (walk.hasSerial) {
      char serial[16];
      std::snprintf(serial, sizeof serial, "%04X-%04X", unsigned(walk.serial >> 16),
                    unsigned(walk.serial & 0xFFFF));
      e.serial = serial;
    }
    for (const auto& entry : walk.entries) e.files += entry.directory ? 0 : 1;
    e.bytesUsed = walk.usedClusters * walk.layout.sectorsPerCluster * walk.layout.bytesPerSector;
  }
  const RescueSummary summary = SummariseRescue(image, Job.Image.SourceBpb, Rescue);
  e.badSectors = summary.missing;
  e.complete = summary.complete();
  for (const auto& f : summary.files)
    if (!f.intact()) e.damagedFiles.push_back(f.path);
}

std::string JsonLine(const Entry& e) {
  JsonWriter json;
  json.BeginObject()
      .Key("number")
      .Number(e.number)
      .Key("image")
      .String(e.image)
      .Key("sha256")
      .String(e.sha256)
      .Key("medium")
      .String(e.medium)
      .Key("label")
      .String(e.label)
      .Key("serial")
      .String(e.serial)
      .Key("oem")
      .String(e.oem)
      .Key("files")
      .Number(e.files)
      .Key("bytes_used")
      .Number(e.bytesUsed)
      .Key("bad_sectors")
      .Number(e.badSectors)
      .Key("damaged_files")
      .BeginArray();
  for (const auto& f : e.damagedFiles) json.String(f);
  json.EndArray()
      .Key("passes")
      .Number(e.passes)
      .Key("seconds")
      .Number(static_cast<long long>(e.seconds + 0.5))
      .Key("duplicate_of");
  if (e.duplicateOf.empty()) {
    json.Null();
  } else {
    json.String(e.duplicateOf);
  }
  json.Key("complete").Bool(e.complete).EndObject();
  return json.text();
}

std::string Csv(const std::string& field) {
  if (field.find_first_of(",\"\n\r") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string CsvLine(const Entry& e) {
  std::string damaged;
  for (const auto& f : e.damagedFiles) damaged += (damaged.empty() ? "" : ";") + f;
  const std::vector<std::string> fields = {std::to_string(e.number),
                                           e.image,
                                           e.sha256,
                                           e.medium,
                                           e.label,
                                           e.serial,
                                           e.oem,
                                           std::to_string(e.files),
                                           std::to_string(e.bytesUsed),
                                           std::to_string(e.badSectors),
                                           damaged,
                                           std::to_string(e.passes),
                                           std::to_string(static_cast<long long>(e.seconds + 0.5)),
                                           e.duplicateOf,
                                           e.complete ? "yes" : "no"};
  std::string line;
  for (const auto& f : fields) {
    if (!line.empty()) line += ',';
    line += Csv(f);
  }
  return line;
}

class Box {
 public:
  Box(Session& session, std::string dir) : session_(session), dir_(std::move(dir)) {}

  bool Open(std::string* why) {
    if (!FileExists(dir_) && ::mkdir(dir_.c_str(), 0777) != 0)
      return *why = dir_ + ": the folder cannot be made", false;
    known_ = ReadCatalog(Path(kCatalogJson));
    number_ = int(known_.size()) + 1;
    return true;
  }
  // One diskette: kExitDone when saved (or when it could not be read and the user may try
  // again), kExitStopped when the box ends here.
  int Next(const std::string& drive) {
    const std::string pattern =
        session_.options().name.empty() ? kDefaultPattern : session_.options().name;
    while (FileExists(Path(NameFor(pattern, number_)))) ++number_;
    if (!AskForDiskette(session_, "diskette " + std::to_string(number_), drive))
      return kExitStopped;
    ResetRescue();
    const Options& o = session_.options();
    Rescue.passes = static_cast<USHORT>(o.passes.value_or(o.rescue ? 3 : 0));
    Rescue.freeToo = o.freeToo;
    const auto start = std::chrono::steady_clock::now();
    const JobOutcome outcome = session_.RescueDiskette(drive);
    if (outcome.stoppedByUser) return kExitStopped;  // the image in progress is dropped
    if (!outcome.ok()) {
      session_.Finish(outcome, "read");
      session_.console().Say("Diskette " + std::to_string(number_) + " not saved; try again.");
      return kExitDone;
    }
    Entry e;
    e.number = number_;
    e.image = NameFor(pattern, number_);
    e.sha256 = Sha256Hex(ImageBytes());
    for (const auto& k : known_)
      if (k.sha256 == e.sha256 && e.duplicateOf.empty()) e.duplicateOf = k.image;
    Describe(e);
    if (!Save(e)) return kExitFailed;
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!Catalogue(e)) return kExitFailed;
    anyIncomplete_ = anyIncomplete_ || !e.complete;
    ++number_;
    return kExitDone;
  }
  bool anyIncomplete() const { return anyIncomplete_; }
  int saved() const { return saved_; }

 private:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  bool Save(const Entry& e) {
    const JobOutcome saved = session_.WriteImageFile(Path(e.image));
    return session_.Finish(saved, "save") == kExitDone;
  }

  bool Catalogue(const Entry& e) {
    const bool newCsv = !FileExists(Path(kCatalogCsv));
    USHORT rc = AppendLine(Path(kCatalogJson), JsonLine(e));
    if (rc == NO_ERROR && newCsv) rc = AppendLine(Path(kCatalogCsv), kCsvHeader);
    if (rc == NO_ERROR) rc = AppendLine(Path(kCatalogCsv), CsvLine(e));
    if (rc != NO_ERROR) {
      session_.Report(
          dir_ + ": the catalog cannot be written: " + ReferenceText(MessageRef(KIND_SYSTEM, rc)),
          kExitFailed);
      return false;
    }
    known_.push_back({e.image, e.sha256});
    ++saved_;
    if (!session_.options().quiet) {
      std::string line = e.image + ": " + e.medium + ", label \"" + e.label + "\", " +
                         std::to_string(e.files) + " files, " + std::to_string(e.badSectors) +
                         " bad sectors";
      if (!e.damagedFiles.empty())
        line += ", " + std::to_string(e.damagedFiles.size()) + " files damaged";
      if (!e.duplicateOf.empty()) line += ", same as " + e.duplicateOf;
      session_.console().Say(line);
    }
    return true;
  }

  Session& session_;
  std::string dir_;
  std::vector<Known> known_;
  int number_ = 1;
  int saved_ = 0;
  bool anyIncomplete_ = false;
};

}  // namespace

int RunArchive(Session& session) {
  const Options& o = session.options();
  // The catalog's digests are of the images as saved: raw sector images.
  Job.Settings.ImageMode.store(1, std::memory_order_relaxed);
  Box box(session, o.operands[1]);
  std::string why;
  if (!box.Open(&why)) return Result(session, "archive", session.Report(why, kExitFailed));
  int status = kExitDone;
  while (status == kExitDone) status = box.Next(DriveOf(o.operands[0]));
  // q or the end of input ends the box as the user wants it; Ctrl-C is a stop.
  if (status == kExitStopped && Interrupts.load() == 0) status = kExitDone;
  if (status == kExitDone && box.anyIncomplete()) status = kExitIncomplete;
  if (!o.quiet)
    session.console().Say(std::to_string(box.saved()) + " diskettes saved in " + o.operands[1] +
                          ".");
  if (o.json) {
    JsonWriter json;
    json.BeginObject()
        .Key("command")
        .String("archive")
        .Key("status")
        .Number(status)
        .Key("saved")
        .Number(box.saved());
    FailureToJson(json, session, status == kExitIncomplete ? kExitDone : status);
    json.EndObject();
    PrintJson(json);
  }
  return status;
}
