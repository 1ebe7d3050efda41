/*
 * Fetches message texts from the string table and the system's message file and fills in their
 * values. The two Dos calls write into fixed 1024-byte buffers and report a length, from which the
 * returned strings are built.
 */
#include "cli/texts.h"

#include <array>

#include "platform/dos.h"
#include "resources/resources.h"

namespace {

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
  // The first entry with the number wins, and the caller gets the table's own pointer, not a copy.
  for (const auto& entry : TrelvanResources().strings)
    if (entry.id == id) return entry.text;
  return "";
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

// The low 16 bits hold the kind and the high 16 the number: 0x00050000 gives SystemMessage(5).
std::string ReferenceText(MPARAM reference) {
  const USHORT kind = SHORT1FROMMP(reference);
  const USHORT code = SHORT2FROMMP(reference);
  return kind == 0 ? SystemMessage(code) : std::string(ProgramString(code));
}

std::string TrackText(unsigned current, unsigned total) {
  const std::string a = std::to_string(current), b = std::to_string(total);
  return Insert(ProgramString(STR_TRACK_OF), {a.c_str(), b.c_str()});
}
