/*
 * Turns the sector states of a rescue into map text and back. Writing joins neighbouring sectors
 * of equal state into one block line; reading wants the status line before the first block, then
 * collects for each sector the worst status that touches it and sets the states at the very end.
 * Both directions count in sectors of 512 bytes and share one set of status characters, so a map
 * written here gives the same states again for a medium of the same size. Nothing is kept between
 * calls.
 */
#include "engine/jobs/rescuemap.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr ULONG kSectorBytes = 512;

char StatusOf(RescueState state) {
  switch (state) {
    case RescueState::Read:
      return '+';
    case RescueState::Missing:
      return '-';
    case RescueState::Untried:
      break;
  }
  return '?';
}

// How bad a part of a sector is: the worst part decides the sector.
int Rank(RescueState state) {
  // The parser takes the maximum over the blocks that touch a sector, so the order of these
  // numbers is the rule: a sector half '+' and half '-' gives max(0, 2) = 2 and becomes Missing.
  return state == RescueState::Read ? 0 : state == RescueState::Untried ? 1 : 2;
}

// Three failure characters fold into Missing, so '*' and '/' from another tool's map are written
// back as '-'. For an unknown character *state is left unset and the caller must not use it.
bool StateOf(char status, RescueState* state) {
  switch (status) {
    case '+':
      *state = RescueState::Read;
      return true;
    case '?':
      *state = RescueState::Untried;
      return true;
    case '-':
    case '*':
    case '/':
      *state = RescueState::Missing;
      return true;
  }
  return false;
}

bool Number(const std::string& word, unsigned long long* value) {
  // strtoull would accept a sign and wrap "-1" to a huge value, so signs are refused first. Base 0
  // reads hexadecimal as Hex writes it, decimal, and a leading 0 as octal.
  if (word.empty() || word[0] == '-' || word[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(word.c_str(), &end, 0);
  // The whole word: a NUL inside it would otherwise end the number early.
  return errno == 0 && end == word.c_str() + word.size();
}

// A carriage return counts as a blank, so maps with CR LF line ends parse too. The words are never
// empty, which lets the parser look at words[0][0] unchecked.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string Hex(unsigned long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", value);
  return text;
}

}  // namespace

std::string FormatRescueMap(std::span<const RescueState> states, USHORT pass, char status,
                            const std::string& comment) {
  std::string text = comment;
  // Where work would go on: the first sector not read.
  ULONG current = 0;
  while (current < states.size() && states[current] == RescueState::Read) ++current;
  // With every sector read, or none at all, there is no place to go on from, and the position is
  // 0.
  if (current == states.size()) current = 0;
  text += "# current_pos  current_status  current_pass\n";
  text += Hex(ULONG{current} * kSectorBytes) + "     " + status + "               " +
          std::to_string(pass) + "\n";
  text += "#      pos        size  status\n";
  // Read, Read, Missing gives two lines: position 0 with size 0x400 and '+', then position 0x400
  // with size 0x200 and '-'.
  for (size_t begin = 0; begin < states.size();) {
    size_t end = begin;
    while (end < states.size() && states[end] == states[begin]) ++end;
    text += Hex(begin * kSectorBytes) + "  " + Hex((end - begin) * kSectorBytes) + "  " +
            StatusOf(states[begin]) + "\n";
    begin = end;
  }
  return text;
}

bool ParseRescueMap(std::string_view text, ULONG sizeBytes, std::vector<RescueState>* states,
                    USHORT* pass, std::string* error) {
  const ULONG sectors = sizeBytes / kSectorBytes;
  // -1 marks a sector that no block touches; it lies below every rank, so the first block always
  // replaces it.
  std::vector<int> rank(sectors, -1);
  bool haveStatus = false;
  unsigned long long expected = 0;
  int lineNumber = 0;
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  *pass = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    ++lineNumber;
    const std::vector<std::string> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    unsigned long long position = 0, size = 0;
    if (!haveStatus) {
      // The current status is only checked, not returned. 'F' and 'G' are accepted here but not in
      // a block line.
      RescueState ignored;
      if (words.size() < 2 || words.size() > 3 || !Number(words[0], &position) ||
          words[1].size() != 1 ||
          (!StateOf(words[1][0], &ignored) && words[1] != "F" && words[1] != "G"))
        return fail("expected the current position and status");
      unsigned long long p = 0;
      if (words.size() == 3) {
        if (!Number(words[2], &p) || p > 0xFFFF) return fail("bad pass number");
        *pass = static_cast<USHORT>(p);
      }
      haveStatus = true;
      continue;
    }
    RescueState state;
    if (words.size() != 3 || !Number(words[0], &position) || !Number(words[1], &size) ||
        words[2].size() != 1 || !StateOf(words[2][0], &state))
      return fail("expected a block: position, size and status");
    if (size == 0) return fail("a block of size 0");
    // Only going back is refused. A gap before the block is allowed, and its sectors keep their
    // -1.
    if (position < expected) return fail("blocks overlap or are out of order");
    // Size is compared first so that the subtraction cannot wrap; after both tests position + size
    // cannot overflow either.
    if (size > sizeBytes || position > sizeBytes - size)
      return fail("the map reaches past the end of the medium (" + std::to_string(sizeBytes) +
                  " bytes)");
    expected = position + size;
    // Blocks need not start or end on a sector: position 0x100 with size 0x200 ends at 768 and
    // touches sectors 0 and 1.
    for (unsigned long long s = position / kSectorBytes; s * kSectorBytes < position + size; ++s)
      rank[s] = std::max(rank[s], Rank(state));
  }
  if (!haveStatus) {
    lineNumber = 0;
    return fail("no map in this file");
  }
  // Reached only when the whole text was valid, so a refused map leaves *states as it was; *pass
  // may have changed by then.
  states->assign(sectors, RescueState::Untried);
  for (ULONG s = 0; s < sectors; ++s) {
    if (rank[s] == 0) (*states)[s] = RescueState::Read;
    if (rank[s] == 2) (*states)[s] = RescueState::Missing;
  }
  return true;
}
