/*
 * Checks by exact strings how Article and Counted build phrases for messages.
 */
#include "image/wording.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(Wording, TheArticleGoesByTheSoundOfTheFirstWord) {
  struct Case {
    const char* word;
    const char* said;
  };
  // The first letter alone does not decide: "xz" and "MFM" are spoken with a vowel first, so take
  // "an"; an empty word still yields "a" and the space.
  const std::array<Case, 10> cases{{
      {"ImageDisk", "an ImageDisk"},
      {"extended DSK", "an extended DSK"},
      {"Teledisk", "a Teledisk"},
      {"xz file", "an xz file"},
      {"gzip file", "a gzip file"},
      {"archive", "an archive"},
      {"CFI", "a CFI"},
      {"QRST", "a QRST"},
      {"MFM image", "an MFM image"},
      {"", "a "},
  }};
  for (const Case& c : cases) EXPECT_EQ(Article(c.word), c.said);
}

// Zero takes the plural, as two does.
TEST(Wording, OneTakesTheSingular) {
  EXPECT_EQ(Counted(1, "head"), "1 head");
  EXPECT_EQ(Counted(2, "head"), "2 heads");
  EXPECT_EQ(Counted(0, "sector"), "0 sectors");
}

}  // namespace
