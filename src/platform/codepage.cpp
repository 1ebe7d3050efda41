// The code pages of DOS are single-byte: iconv decodes each of the 128 upper bytes once, and
// the table it gives is kept for the life of the process.
#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "platform/os2types.h"

namespace {

using UpperHalf = std::array<std::string, 128>;

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Gives nullopt when iconv does not know the page; a single undecodable byte does not fail the
// table.
std::optional<UpperHalf> BuildTable(USHORT codePage) {
  const std::string name = "CP" + std::to_string(codePage);
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  UpperHalf table;
  for (size_t i = 0; i < table.size(); ++i) {
    char in = static_cast<char>(0x80 + i);
    char out[8] = {};
    char* inPtr = &in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    // Puts the converter back in its initial state, so that a byte that failed cannot affect the
    // next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool decoded = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
    // outLeft is the unused room: a three-byte character leaves 5 of 8, so 3 bytes are kept.
    table[i] = decoded ? std::string(out, sizeof out - outLeft) : kReplacement;
  }
  iconv_close(cd);
  return table;
}

std::mutex TablesLock;
// Unknown pages are kept too, as nullopt, so iconv is asked once per page. Entries are never
// erased or changed and map nodes do not move, so the pointers TableOf returns stay valid after
// the lock is released.
std::map<USHORT, std::optional<UpperHalf>> Tables;

const UpperHalf* TableOf(USHORT codePage) {
  std::lock_guard lock(TablesLock);
  auto found = Tables.find(codePage);
  if (found == Tables.end()) found = Tables.emplace(codePage, BuildTable(codePage)).first;
  return found->second ? &*found->second : nullptr;
}

std::atomic<USHORT> CurrentCodePage{kDefaultDosCodePage};

}  // namespace

USHORT DosSetCodePage(USHORT codePage) {
  // Builds the table before the switch; an unknown page leaves the current one in force.
  if (TableOf(codePage) == nullptr) return ERROR_INVALID_PARAMETER;
  CurrentCodePage.store(codePage, std::memory_order_relaxed);
  return NO_ERROR;
}

USHORT DosQueryCodePage() {
  return CurrentCodePage.load(std::memory_order_relaxed);
}

std::string DosToUtf8(std::string_view text) {
  return DosToUtf8(text, DosQueryCodePage());
}

std::string DosToUtf8(std::string_view text, USHORT codePage) {
  const UpperHalf* table = nullptr;
  std::string utf8;
  utf8.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
      continue;
    }
    // Looked up at the first upper byte, so plain ASCII text takes no lock. With an unknown page
    // each upper byte becomes kReplacement.
    if (table == nullptr) table = TableOf(codePage);
    utf8 += table ? (*table)[byte - 0x80] : std::string(kReplacement);
  }
  return utf8;
}
