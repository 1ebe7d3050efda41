/*
 * Turns catalog records into JSON and CSV lines, reads the JSON ones back, and renders DOS's
 * packed dates, times and attributes as text. Reading is strict about the line and its number,
 * which ObjectOf checks, but lenient about the rest: a missing member or one of the wrong type
 * takes a default. CSV is only written here, so a field that must survive a reload has to be in
 * both JsonLineOf and the matching reader.
 */
#include "cli/catalog_records.h"

#include <cstdio>
#include <nlohmann/json.hpp>

using nlohmann::json;
// Written in the order a reader of the file expects; read in any.
using WrittenJson = nlohmann::ordered_json;

// The columns stand in the order CsvLineOf lists its values; change both together. A changed
// header also makes existing CSVs differ from the expected text, so the catalog rewrites them.
const char kImageCsvHeader[] =
    "number,image,sha256,medium,label,serial,oem,files,bytes_used,bad_sectors,damaged_files,"
    "passes,seconds,duplicate_of,complete,captured,drive,crc32,md5,sha1";
// Matches the value order of CsvLineOf for a FileRecord.
const char kFileCsvHeader[] =
    "number,path,type,size,date,time,attributes,sha256,state,lost_sectors";

namespace {

// An indent of -1 puts the whole object on one line, and JSON escapes newlines inside strings, so
// a record cannot spread over two lines of its catalog.
std::string Dump(const WrittenJson& j) {
  // Labels and names come from diskettes: bytes that are no UTF-8 become U+FFFD, not a throw.
  return j.dump(-1, ' ', false, WrittenJson::error_handler_t::replace);
}

// Null reads as empty too, which is how duplicate_of and a directory's sha256 come back.
std::string Text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A fraction or a number given as a string counts as 0, like a missing member.
long long Count(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

bool Flag(const json& j, const char* key, bool otherwise) {
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

// Parsing without exceptions marks bad text as discarded instead of throwing. The bounds 1 to
// 99999999 make the later cast to int lossless and leave room for the catalog to add 1.
std::optional<json> ObjectOf(const std::string& line) {
  json j = json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto number = j.find("number");
  if (number == j.end() || !number->is_number_integer() || number->get<long long>() < 1 ||
      number->get<long long>() > 99999999)
    return std::nullopt;
  return j;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ";") + p;
  return out;
}

// The comma depends on the line being non-empty, so the first field must not be empty; both
// callers start with the number.
std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (const auto& f : fields) {
    if (!line.empty()) line += ',';
    line += CsvField(f);
  }
  return line;
}

}  // namespace

std::string CsvField(const std::string& field) {
  const bool formula =
      !field.empty() && std::string("=+-@\t\r").find(field[0]) != std::string::npos;
  // Most fields pass unchanged. A value such as -5 counts as a formula because only the first
  // character is looked at.
  if (!formula && field.find_first_of(",\"\n\r") == std::string::npos) return field;
  // The apostrophe goes inside the quotes: =A1 becomes "'=A1", while a"b becomes "a""b" with its
  // quote doubled.
  std::string quoted = formula ? "\"'" : "\"";
  for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string JsonLineOf(const ImageRecord& r) {
  WrittenJson j = WrittenJson::object();
  j["number"] = r.number;
  j["image"] = r.image;
  j["sha256"] = r.sha256;
  j["medium"] = r.medium;
  j["label"] = r.label;
  j["serial"] = r.serial;
  j["oem"] = r.oem;
  j["files"] = r.files;
  j["bytes_used"] = r.bytesUsed;
  j["bad_sectors"] = r.badSectors;
  j["damaged_files"] = r.damagedFiles;
  j["passes"] = r.passes;
  j["seconds"] = r.seconds;
  // Null says that no earlier diskette has the same content, which an empty string would leave
  // unclear.
  j["duplicate_of"] = r.duplicateOf.empty() ? WrittenJson(nullptr) : WrittenJson(r.duplicateOf);
  j["complete"] = r.complete;
  j["captured"] = r.captured;
  j["drive"] = r.drive;
  j["crc32"] = r.crc32;
  j["md5"] = r.md5;
  j["sha1"] = r.sha1;
  return Dump(j);
}

// Fails only where ObjectOf does; every other member falls back to a default.
std::optional<ImageRecord> ImageRecordOf(const std::string& line) {
  const auto parsed = ObjectOf(line);
  if (!parsed) return std::nullopt;
  const json& j = *parsed;
  ImageRecord r;
  r.number = static_cast<int>(Count(j, "number"));
  r.image = Text(j, "image");
  r.sha256 = Text(j, "sha256");
  r.medium = Text(j, "medium");
  r.label = Text(j, "label");
  r.serial = Text(j, "serial");
  r.oem = Text(j, "oem");
  r.files = static_cast<ULONG>(Count(j, "files"));
  r.bytesUsed = static_cast<ULONG>(Count(j, "bytes_used"));
  r.badSectors = static_cast<ULONG>(Count(j, "bad_sectors"));
  // Items that are not strings are skipped and the rest of the list is kept.
  if (const auto it = j.find("damaged_files"); it != j.end() && it->is_array())
    for (const auto& f : *it)
      if (f.is_string()) r.damagedFiles.push_back(f.get<std::string>());
  r.passes = static_cast<USHORT>(Count(j, "passes"));
  r.seconds = Count(j, "seconds");
  r.duplicateOf = Text(j, "duplicate_of");
  // A line without this member counts as complete, the same default as in ImageRecord.
  r.complete = Flag(j, "complete", true);
  r.captured = Text(j, "captured");
  r.drive = Text(j, "drive");
  r.crc32 = Text(j, "crc32");
  r.md5 = Text(j, "md5");
  r.sha1 = Text(j, "sha1");
  return r;
}

std::string JsonLineOf(const FileRecord& r) {
  WrittenJson j = WrittenJson::object();
  j["number"] = r.number;
  j["path"] = r.path;
  j["type"] = r.directory ? "directory" : "file";
  j["size"] = r.size;
  j["date"] = r.date;
  j["time"] = r.time;
  j["attributes"] = r.attributes;
  // A directory has no bytes to hash, so it gets null rather than a hash.
  j["sha256"] = r.directory ? WrittenJson(nullptr) : WrittenJson(r.sha256);
  j["state"] = r.intact ? "intact" : "damaged";
  j["lost_sectors"] = r.lostSectors;
  return Dump(j);
}

std::optional<FileRecord> FileRecordOf(const std::string& line) {
  const auto parsed = ObjectOf(line);
  if (!parsed) return std::nullopt;
  const json& j = *parsed;
  FileRecord r;
  r.number = static_cast<int>(Count(j, "number"));
  r.path = Text(j, "path");
  // Any other type, or none, reads as a file.
  r.directory = Text(j, "type") == "directory";
  r.size = static_cast<ULONG>(Count(j, "size"));
  r.date = Text(j, "date");
  r.time = Text(j, "time");
  r.attributes = Text(j, "attributes");
  r.sha256 = Text(j, "sha256");
  // Only the exact word "damaged" marks damage; a missing or unknown state reads as intact.
  r.intact = Text(j, "state") != "damaged";
  // The parser stores whole numbers from zero up as unsigned, so negative and fractional items are
  // left out.
  if (const auto it = j.find("lost_sectors"); it != j.end() && it->is_array())
    for (const auto& s : *it)
      if (s.is_number_unsigned()) r.lostSectors.push_back(s.get<ULONG>());
  return r;
}

// The values follow kImageCsvHeader column by column; nothing checks this at run time.
std::string CsvLineOf(const ImageRecord& r) {
  return CsvLine({std::to_string(r.number),
                  r.image,
                  r.sha256,
                  r.medium,
                  r.label,
                  r.serial,
                  r.oem,
                  std::to_string(r.files),
                  std::to_string(r.bytesUsed),
                  std::to_string(r.badSectors),
                  Joined(r.damagedFiles),
                  std::to_string(r.passes),
                  std::to_string(r.seconds),
                  r.duplicateOf,
                  r.complete ? "yes" : "no",
                  r.captured,
                  r.drive,
                  r.crc32,
                  r.md5,
                  r.sha1});
}

std::string CsvLineOf(const FileRecord& r) {
  // Sector numbers share one field, parted by semicolons: 3 and 17 become "3;17".
  std::vector<std::string> lost;
  for (ULONG s : r.lostSectors) lost.push_back(std::to_string(s));
  return CsvLine({std::to_string(r.number), r.path, r.directory ? "directory" : "file",
                  std::to_string(r.size), r.date, r.time, r.attributes, r.sha256,
                  r.intact ? "intact" : "damaged", Joined(lost)});
}

std::string DosDateText(USHORT date) {
  if (date == 0) return "";
  char text[16];
  // The top 7 bits are years since 1980, the next 4 the month, the low 5 the day: 0x1C71 gives 14,
  // 3 and 17, so "1994-03-17". The parts are not range-checked, so a damaged entry can show month
  // 15; the longest result still fits the buffer.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 15u,
                date & 31u);
  return text;
}

std::string DosTimeText(USHORT time) {
  char text[16];
  // Seconds are stored in steps of two: 0x63C2 gives 12, 30 and 2, so "12:30:04". Unlike the date,
  // zero is a real value here, midnight, and is written as "00:00:00".
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(time >> 11), (time >> 5) & 63u,
                (time & 31u) * 2);
  return text;
}

// The letters come in the fixed order R, H, S, D, A, whatever the input: 0x21 gives "RA". Bits
// without a letter, such as 0x08, are ignored.
std::string AttributeLetters(BYTE attributes) {
  std::string letters;
  if (attributes & 0x01) letters += 'R';
  if (attributes & 0x02) letters += 'H';
  if (attributes & 0x04) letters += 'S';
  if (attributes & 0x10) letters += 'D';
  if (attributes & 0x20) letters += 'A';
  return letters;
}
