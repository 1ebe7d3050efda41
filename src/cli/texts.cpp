#include "cli/texts.h"

#include <array>
#include <utility>
#include <vector>

#include "platform/dos.h"
#ifdef TRELVAN_HAVE_RESOURCES
#include "resources/resources.h"
#endif

namespace {

// The part of the string table the console needs, for builds without the desktop's resources;
// the same numbers and the same words (a test holds them to the table where it is built).
constexpr std::array<std::pair<USHORT, const char*>, 30> kStrings{{
    {22, "Incompatible drive type"},
    {23, "Disk not usable"},
    {24, "Diskettes are different !"},
    {25, "Diskette read error. Cluster is unused."},
    {26, "Diskette read error. Cluster belongs to file."},
    {27, "Diskette write error. Cluster is unused. 'Ignore' marks Cluster BAD."},
    {28,
     "Diskette write error. Cluster belongs to file. 'Ignore' marks Cluster BAD. Use CHKDSK "
     "afterwards !"},
    {29,
     "Unusable sector(s) on target diskette. Cluster will be needed for a file. Continue "
     "nevertheless?"},
    {30, "Selected file doesn't contain a disk image !"},
    {31, "Diskette is formatted and contains possibly data. It has the name %1. "},
    {32, "Diskette is formatted und contains possibly data. It has no name. "},
    {33, "The volume ID is %2:%3. "},
    {34, "Trelvan destroys the previous data. Continue nevertheless?"},
    {40, "Last Action: "},
    {41, "None"},
    {42, "Read"},
    {43, "Write"},
    {44, "Compare"},
    {45, "Copy"},
    {50, "Track %1 of %2"},
    {51, "Formatting"},
    {52, "Reading"},
    {53, "Writing"},
    {54, "Comparing"},
    {55, "Copying"},
    {60, " Cyl."},
    {61, " Sect."},
    {36, "Copy diskettes"},
    {37, "Compare disketten"},
    {16, "~Compare"},
}};

std::string Insert(const char* text, std::initializer_list<const char*> values) {
  std::array<char, 1024> out{};
  USHORT length = 0;
  std::string t = text;
  DosInsMessage(values.begin(), static_cast<USHORT>(values.size()), t.c_str(),
                static_cast<USHORT>(t.size()), out.data(), static_cast<USHORT>(out.size() - 1),
                &length);
  return std::string(out.data(), length);
}

}  // namespace

const char* ProgramString(USHORT id) {
#ifdef TRELVAN_HAVE_RESOURCES
  for (const auto& entry : TrelvanResources().strings)
    if (entry.id == id) return entry.text;
#endif
  return BuiltInProgramString(id);
}

const char* BuiltInProgramString(USHORT id) {
  for (const auto& [number, text] : kStrings)
    if (number == id) return text;
  return "";
}

std::vector<USHORT> BuiltInStringIds() {
  std::vector<USHORT> ids;
  for (const auto& entry : kStrings) ids.push_back(entry.first);
  return ids;
}

std::string SystemMessage(USHORT error) {
  std::array<char, 1024> buffer{};
  USHORT length = 0;
  DosGetMessage(nullptr, 0, buffer.data(), static_cast<USHORT>(buffer.size()), error, "OSO001.MSG",
                &length);
  std::string text;
  for (USHORT i = 0; i < length && i < buffer.size(); ++i)
    if (buffer[i] != '\r' && buffer[i] != '\n') text.push_back(buffer[i]);
  return text;
}

std::string ReferenceText(MPARAM reference) {
  const USHORT kind = SHORT1FROMMP(reference);
  const USHORT code = SHORT2FROMMP(reference);
  return kind == 0 ? SystemMessage(code) : std::string(ProgramString(code));
}

std::string TrackText(unsigned current, unsigned total) {
  const std::string a = std::to_string(current), b = std::to_string(total);
  return Insert(ProgramString(50), {a.c_str(), b.c_str()});
}
