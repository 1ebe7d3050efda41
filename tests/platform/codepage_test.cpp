// DOS text from diskettes decoded with the chosen code page.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks DosToUtf8 with the page passed in each call, then with the page kept for the whole
// process. The second test changes that shared setting, so it ends by putting the default back for
// whatever runs after it.
struct CodePageCase {
  USHORT codePage;
  std::string dos;
  std::string utf8;
};

TEST(DosCodePage, DecodesTheUpperHalfByTheCodePage) {
  const CodePageCase cases[] = {
      {437, "README.TXT", "README.TXT"},
      {437,
       "\x84"
       "BER.DOC",
       "äBER.DOC"},
      {437, "\x9A\x94\x81", "Üöü"},
      {437, "\xC9\xCD\xBB", "╔═╗"},
      {437, "\xE1\xE5", "ßσ"},
      {850, "\x84\xD1", "äÐ"},
      {866, "\x80\xA0", "Аа"},
      {852, "\xA5", "ą"},
  };
  for (const CodePageCase& c : cases) {
    EXPECT_EQ(DosToUtf8(c.dos, c.codePage), c.utf8) << "code page " << c.codePage;
  }
}

TEST(DosCodePage, TheChosenPageHoldsForTheProcessAndAnUnknownOneIsRefused) {
  EXPECT_EQ(DosQueryCodePage(), kDefaultDosCodePage);
  EXPECT_EQ(DosToUtf8("\x84"), "ä");
  EXPECT_EQ(DosSetCodePage(866), NO_ERROR);
  EXPECT_EQ(DosToUtf8("\x84"), "Д");
  EXPECT_EQ(DosSetCodePage(1), ERROR_INVALID_PARAMETER);
  // The refused page 1 has not displaced 866.
  EXPECT_EQ(DosQueryCodePage(), 866);
  // A page given in the call wins over the selected 866; EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(DosToUtf8("\x84", 1), "\xEF\xBF\xBD") << "no table: every upper byte is unknown";
  EXPECT_EQ(DosSetCodePage(kDefaultDosCodePage), NO_ERROR);
}

}  // namespace
