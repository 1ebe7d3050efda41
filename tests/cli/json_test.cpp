// The JSON strings of --json: UTF-8 passes unchanged, what JSON forbids is escaped, and bytes
// that are no UTF-8 still give valid JSON.
#include <gtest/gtest.h>

#include <string>

#include "cli/json.h"

namespace {

// Runs each sample through a fresh JsonWriter and compares the whole text, quotes included, with
// an exact literal. The samples go from plain text over characters that need an escape to broken
// UTF-8, so escaping too much fails as surely as escaping too little.
std::string Quoted(const std::string& value) {
  JsonWriter json;
  json.String(value);
  return json.text();
}

struct JsonStringCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(JsonString, EscapesOnlyWhatJsonRequires) {
  const JsonStringCase cases[] = {
      {"plain", "A.TXT", R"("A.TXT")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"control bytes", std::string("a\tb\x01", 4), R"("a\u0009b\u0001")"},
      {"DEL needs no escape", "a\x7F", "\"a\x7F\""},
      {"two-byte UTF-8", "/home/jörg/ÄÖ.img", "\"/home/jörg/ÄÖ.img\""},
      {"three-byte UTF-8", "€ ╔═╗", "\"€ ╔═╗\""},
      {"four-byte UTF-8", "\xF0\x9F\x92\xBE", "\"\xF0\x9F\x92\xBE\""},
      {"a raw Latin-1 byte", "caf\xE9.img", R"("caf\ufffd.img")"},
      {"a lone continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"a cut sequence at the end", "a\xE2\x82", R"("a\ufffd\ufffd")"},
      {"an overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"a surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const JsonStringCase& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.what;
}

}  // namespace
