// errno mapping, error classes and the system message texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dos.h"

namespace {

// Checks the way from an errno to an error number, from that number to its class and locus, and on
// to the text a user reads, largely row by row from tables. System messages go through the Message
// helper, which wraps DosGetMessage and hands back text and result code together. The last test
// calls DosInsMessage, which fills values into a text the caller brings. No test leaves state
// behind for another.
TEST(Errors, ErrnoMapsToErrorNumbers) {
  struct Case {
    int error;
    USHORT code;
  };
  constexpr Case kCases[] = {
      {0, NO_ERROR}, {ENOENT, 2},  {ENOTDIR, 161}, {ELOOP, 161}, {EACCES, 5},  {EPERM, 5},
      {EISDIR, 267}, {ENOMEM, 8},  {EROFS, 19},    {ENXIO, 21},  {ENODEV, 21}, {ENOMEDIUM, 21},
      {EIO, 31},     {EBUSY, 32},  {ENOSPC, 112},  {EFBIG, 39},  {EEXIST, 80}, {ENAMETOOLONG, 206},
      {EMFILE, 4},   {ENFILE, 4},  {EBADF, 6},     {EINVAL, 87}, {EINTR, 95},  {ESPIPE, 25},
      {ENOTTY, 1},   {EPROTO, 31},  // anything unexpected is a general failure
  };
  for (const Case& c : kCases) EXPECT_EQ(DosErrorFromErrno(c.error), c.code) << c.error;
}

TEST(Errors, ClassesSeparateDriveTroubleFromTheRest) {
  struct Case {
    USHORT code, errorClass, locus;
  };
  // 9999 stands for a number without an entry: the call still succeeds and reports the class and
  // the locus as unknown.
  constexpr Case kCases[] = {
      {2, ERRCLASS_NOTFND, ERRLOC_DISK},   {3, ERRCLASS_NOTFND, ERRLOC_DISK},
      {5, ERRCLASS_AUTH, ERRLOC_UNK},      {8, ERRCLASS_OUTRES, ERRLOC_MEMORY},
      {15, ERRCLASS_NOTFND, ERRLOC_DISK},  {19, ERRCLASS_MEDIA, ERRLOC_DISK},
      {21, ERRCLASS_HRDFAIL, ERRLOC_DISK}, {23, ERRCLASS_MEDIA, ERRLOC_DISK},
      {31, ERRCLASS_HRDFAIL, ERRLOC_DISK}, {32, ERRCLASS_LOCKED, ERRLOC_DISK},
      {108, ERRCLASS_LOCKED, ERRLOC_DISK}, {111, ERRCLASS_APPERR, ERRLOC_UNK},
      {112, ERRCLASS_OUTRES, ERRLOC_DISK}, {9999, ERRCLASS_UNK, ERRLOC_UNK},
  };
  for (const Case& c : kCases) {
    // Set to zero for each row, so a value left from the row before cannot pass for an answer.
    USHORT errorClass = 0, action = 0, locus = 0;
    ASSERT_EQ(DosErrClass(c.code, &errorClass, &action, &locus), NO_ERROR);
    EXPECT_EQ(errorClass, c.errorClass) << c.code;
    EXPECT_EQ(locus, c.locus) << c.code;
    // Some action must be given, but the test does not pin which one.
    EXPECT_NE(action, 0) << c.code;
  }
}

// Gets one message as a string, cut at the returned length and not at a terminator. A size below
// 1024 makes the call believe in a smaller buffer; a larger one would overrun the real array. An
// empty value list is passed as a null pointer with count 0.
std::string Message(USHORT number, std::initializer_list<const char*> values = {},
                    USHORT* result = nullptr, USHORT size = 1024) {
  char buffer[1024];
  USHORT length = 0;
  const USHORT rc =
      DosGetMessage(values.size() ? values.begin() : nullptr, static_cast<USHORT>(values.size()),
                    buffer, size, number, "OSO001.MSG", &length);
  if (result != nullptr) *result = rc;
  return std::string(buffer, length);
}

TEST(Messages, EveryReportedErrorHasItsOwnText) {
  constexpr USHORT kNumbers[] = {2,  3,  4,  5,  6,   8,   15,  18,  19,  20, 21,
                                 22, 23, 25, 26, 27,  29,  30,  31,  32,  33, 34,
                                 39, 80, 82, 87, 108, 110, 111, 112, 123, 206};
  for (USHORT number : kNumbers) {
    USHORT rc = 1;
    const std::string text = Message(number, {}, &rc);
    EXPECT_EQ(rc, NO_ERROR) << number;
    // Must stop the test on failure: for a text under two characters, size() - 2 below would wrap
    // round and substr would throw.
    ASSERT_GE(text.size(), 10u) << number;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << number;
    EXPECT_EQ(text.find('%'), std::string::npos) << number;  // no value: no placeholder left
  }
}

TEST(Messages, InsertionFillsInOrDropsTheDrive) {
  EXPECT_EQ(Message(21, {"A:"}),
            "The drive A: is not ready. \r\nInsert a diskette and close the drive.\r\n");
  // The space beside the placeholder goes with it; otherwise two would stand between "drive" and
  // "is".
  EXPECT_EQ(Message(21), "The drive is not ready. \r\nInsert a diskette and close the drive.\r\n");
  EXPECT_EQ(Message(15, {"B:"}), "The drive B: is not present or cannot be used.\r\n");
}

TEST(Messages, MissingNumberAndTooManyValues) {
  USHORT rc = 0;
  // An unknown number still yields a text that can be shown, along with the error code.
  EXPECT_EQ(Message(4321, {}, &rc), "No text exists for system message 4321 in OSO001.MSG.\r\n");
  EXPECT_EQ(rc, ERROR_MR_MID_NOT_FOUND);
  // Ten values are refused for their number alone, although the texts above show only one in
  // message 21.
  Message(21, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, &rc);
  EXPECT_EQ(rc, ERROR_MR_INV_IVCOUNT);
}

TEST(Messages, CutToTheBufferWithOverflow) {
  USHORT rc = 0;
  // All eight bytes hold text, "No file " with its closing space, so no room is kept for a
  // terminator.
  EXPECT_EQ(Message(2, {}, &rc, 8), "No file ");
  EXPECT_EQ(rc, ERROR_BUFFER_OVERFLOW);
  // With no room at all the length must still be set to 0, and the cut is reported the same way.
  EXPECT_EQ(Message(2, {}, &rc, 0), "");
  EXPECT_EQ(rc, ERROR_BUFFER_OVERFLOW);
}

TEST(Messages, InsMessageFillsAGivenText) {
  struct Case {
    const char* text;
    std::initializer_list<const char*> values;
    const char* expected;
  };
  // A placeholder without a value vanishes with the space after it, so "here, %3 dropped" becomes
  // "here, dropped". A percent sign not followed by a digit from 1 up is plain text: "100% sure",
  // %0 and %x stay. The second row shows that values go by number, not by order in the text.
  const Case kCases[] = {
      {"Track %1 of %2", {"12", "80"}, "Track 12 of 80"},
      {"%2 before %1", {"one", "two"}, "two before one"},
      {"It has the name %1. The volume ID is %2:%3.",
       {"BACKUP", "1a2b", "3c"},
       "It has the name BACKUP. The volume ID is 1a2b:3c."},
      {"Only %1 here, %3 dropped.", {"one"}, "Only one here, dropped."},
      {"100% sure, %0 and %x stay", {}, "100% sure, %0 and %x stay"},
  };
  for (const Case& c : kCases) {
    char out[128];
    USHORT length = 0;
    const std::string text = c.text;
    ASSERT_EQ(DosInsMessage(c.values.size() ? c.values.begin() : nullptr,
                            static_cast<USHORT>(c.values.size()), text.data(),
                            static_cast<USHORT>(text.size()), out, sizeof out, &length),
              NO_ERROR)
        << c.text;
    EXPECT_EQ(std::string(out, length), c.expected);
  }
}

}  // namespace
