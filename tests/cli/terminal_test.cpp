// Outside text on its way to a terminal: controls escaped, printable UTF-8 kept.
#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds named inputs to TerminalText and compares each whole result with the text expected for it.
// The value-parameterised suite runs its single test body once per row, reading the row through
// GetParam. The rows mix control characters, well-formed UTF-8 and malformed sequences.
struct Case {
  // Becomes the suffix of the test's name, so gtest needs it unique among the rows and free of
  // spaces and punctuation.
  const char* name;
  std::string in, out;
};
class TerminalTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalTextTest, Escapes) {
  EXPECT_EQ(TerminalText(GetParam().in), GetParam().out);
}

// A hex escape takes in all hex digits after it, so two literals are split before 2J. NulAndDel
// gives its length, 4, because construction from the bare literal would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalTextTest,
    ::testing::Values(Case{"Plain", "/DIR/FILE.TXT", "/DIR/FILE.TXT"},
                      Case{"TitleAndClear", "\x1b]0;PWNED\x07\x1b[2J",
                           "\\x1B]0;PWNED\\x07\\x1B[2J"},
                      Case{"ForgedLine", "a.img\ntrelvan-cli: done", "a.img\\ntrelvan-cli: done"},
                      Case{"CarriageReturnAndTab", "x\ry\tz", "x\\ry\\tz"},
                      Case{"NulAndDel", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
                      Case{"Utf8Kept", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x92\xbe",
                           "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x92\xbe"},
                      // U+009B is CSI to a terminal that takes C1 controls.
                      Case{"C1AsUtf8",
                           "\xc2\x9b"
                           "2J",
                           "\\xC2\\x9B2J"},
                      Case{"EightBitCsi",
                           "\x9b"
                           "2J",
                           "\\x9B2J"},
                      Case{"BrokenUtf8", "\xe2\x82", "\\xE2\\x82"},
                      Case{"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
                      Case{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
