// The command line and the answers the console gives without asking.
#include <gtest/gtest.h>

#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"

namespace {

// Takes the list by value so it can put the program name in front, as argv[0]; the lists in the
// tests then hold just what a user types. The result and the error text come straight from
// ParseArguments, and nothing here resets *o, so the tests hand in a new Options for each call.
bool Parse(std::vector<const char*> args, Options* o, std::string* error) {
  args.insert(args.begin(), "trelvan-cli");
  return ParseArguments(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(CliOptions, AcceptsEveryCommandAndOption) {
  Options o;
  std::string error;
  // Options stand before, between and after the operands, and a value may follow as the next
  // argument ("--copies 3") or after an equals sign ("--verify=extended").
  ASSERT_TRUE(Parse({"write", "--copies", "3", "img.ima", "b:", "--fast", "--verify=extended",
                     "--on-error", "retry=5", "--drive", "A=/tmp/a.img", "-y", "--quiet"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.command, Command::Write);
  // Operands keep their order and spelling: "b:" stays in lower case here, and DriveOf makes it
  // "B:" further down.
  EXPECT_EQ(o.operands, (std::vector<std::string>{"img.ima", "b:"}));
  EXPECT_EQ(o.copies, 3);
  EXPECT_EQ(o.exact, false);
  EXPECT_EQ(o.verify, 2);
  // The one argument retry=5 sets two fields, the policy and its count.
  EXPECT_EQ(o.onError, ErrorPolicy::Retry);
  EXPECT_EQ(o.retries, 5);
  // Indexed by drive letter, 0 for A and 1 for B; a drive that was not given tests as false.
  EXPECT_EQ(o.drives.values[0], "/tmp/a.img");
  EXPECT_FALSE(o.drives.values[1]);
  // The desktop's rule: either case, spaces around the parts; a later choice of a letter wins.
  Options d;
  // " b = /tmp/b.img " is trimmed and fills index 1. "a=/x" and "A=/y" both mean index 0, where /y
  // replaces /x.
  ASSERT_TRUE(Parse({"read", "A:", "--drive= b = /tmp/b.img ", "--drive", "a=/x", "--drive=A=/y"},
                    &d, &error))
      << error;
  EXPECT_EQ(d.drives.values[0], "/y");
  EXPECT_EQ(d.drives.values[1], "/tmp/b.img");
  EXPECT_TRUE(o.yes && o.quiet);
  EXPECT_EQ(DriveOf("b:"), "B:");

  Options v;
  ASSERT_TRUE(Parse({"vdisk", "create", "--medium", "720K", "x.img"}, &v, &error));
  // What follows vdisk is passed on untouched, even --medium, which convert below parses as an
  // option of its own.
  EXPECT_EQ(v.vdiskArguments, (std::vector<std::string>{"create", "--medium", "720K", "x.img"}));

  Options c;
  ASSERT_TRUE(Parse({"convert", "--medium", "1.2M", "--format", "vmdisk", "a", "b"}, &c, &error));
  EXPECT_EQ(c.medium, 1200);
  EXPECT_EQ(c.format, 0);
  Options r;
  ASSERT_TRUE(Parse({"rescue", "a:", "o.img", "--passes=5", "--map", "o.map", "--also",
                     "b:", "--picture", "o.svg", "--free"},
                    &r, &error))
      << error;
  EXPECT_EQ(r.command, Command::Rescue);
  EXPECT_EQ(r.passes, 5);
  EXPECT_EQ(r.map, "o.map");
  // Unlike an operand, the drive given to --also is stored in upper case.
  EXPECT_EQ(r.also, "B:");
  EXPECT_EQ(r.picture, "o.svg");
  EXPECT_TRUE(r.freeToo);
  Options box;
  ASSERT_TRUE(Parse({"archive", "A:", "box", "--name", "b-###.img", "--rescue"}, &box, &error))
      << error;
  EXPECT_EQ(box.name, "b-###.img");
  EXPECT_TRUE(box.rescue);
  Options dashes;
  // After "--" a leading dash no longer makes an option, so such a file name can be given.
  ASSERT_TRUE(Parse({"info", "--", "-odd-name.img"}, &dashes, &error));
  EXPECT_EQ(dashes.operands[0], "-odd-name.img");
  // Single-letter options go together; "-" alone is an operand (standard input or output).
  Options bundled;
  ASSERT_TRUE(Parse({"-qy", "convert", "-", "-", "-h"}, &bundled, &error)) << error;
  EXPECT_TRUE(bundled.quiet && bundled.yes && bundled.help);
  EXPECT_EQ(bundled.operands, (std::vector<std::string>{"-", "-"}));
}

TEST(CliOptions, RefusesWhatMakesNoSense) {
  // "read A:" alone is a valid command line, as the test above shows, so the rows that add to it
  // fail for the addition. Others miss an operand, have one of the wrong kind, leave a range
  // (--copies 0, --passes 100), give a value to a switch (--yes=please, -q=1) or use an option
  // with a command that doesn't take it.
  const std::vector<std::vector<const char*>> bad = {
      {},
      {"frobnicate"},
      {"read"},
      {"read", "image.img"},
      {"read", "A:", "B:"},
      {"write", "image.img", "out.img"},
      {"copy", "A:", "file"},
      {"convert", "A:", "b.img"},
      {"info", "a", "b"},
      {"compare", "a"},
      {"read", "A:", "--copies", "2"},
      {"write", "a", "A:", "--copies", "0"},
      {"write", "a", "A:", "--copies"},
      {"read", "A:", "--verify", "sometimes"},
      {"read", "A:", "--format", "zip"},
      {"read", "A:", "--on-error", "retry=0"},
      {"read", "A:", "--on-error", "retry=x"},
      {"read", "A:", "--drive", "C=/dev/fd0"},
      {"read", "A:", "--drive", "A= "},
      {"read", "A:", "--drive", "AB=/dev/fd0"},
      {"read", "A:", "--yes=please"},
      {"read", "A:", "--explain"},
      {"info", "a", "--medium", "720K"},
      {"read", "A:", "--bogus"},
      {"rescue", "A:"},
      {"rescue", "out.img", "A:"},
      {"rescue", "A:", "B:"},
      {"rescue", "A:", "o.img", "--passes", "100"},
      {"rescue", "A:", "o.img", "--also", "C:"},
      {"rescue", "A:", "o.img", "--name", "x#.img"},
      {"read", "A:", "--passes", "2"},
      {"read", "A:", "--map", "m"},
      {"archive", "A:", "box", "--name", "nonumber.img"},
      {"archive", "A:", "box", "--name", "sub/d#.img"},
      {"archive", "A:", "box", "--map", "m"},
      {"rescue", "A:", "o.img", "--format", "vmdisk"},
      {"info", "a", "-qx"},
      {"info", "a", "-q=1"},
  };
  for (const auto& args : bad) {
    Options o;
    std::string error;
    std::string line;
    for (const char* a : args) line += std::string(a) + " ";
    EXPECT_FALSE(Parse(args, &o, &error)) << line;
    // A refusal must also say why; false with an empty text would leave the user without a reason.
    EXPECT_FALSE(error.empty()) << line;
  }
  Options h;
  std::string error;
  // Help needs no command, although an empty command line is refused above.
  EXPECT_TRUE(Parse({"--help"}, &h, &error));
  EXPECT_TRUE(h.help);
}

TEST(CliAnswers, PolicyAnswersOrLeavesTheQuestionToTheUser) {
  // Both go with STATUS_QUESTION, so the kind in the reference decides the set of answers: abort,
  // retry or ignore for the first, yes or no for the second.
  const MPARAM read26 = MessageRef(KIND_STRING, 26), yesNo29 = MessageRef(KIND_YESNO, 29);
  struct Case {
    ErrorPolicy policy;
    int retries;
    // Under Ask, interactive turns a fixed answer into 0; the Abort row answers by itself even so.
    // In the overwrite rows yes gives consent, while the Ignore policy without it still gets
    // MBID_NO.
    bool yes, interactive;
    USHORT code;
    MPARAM ref;
    // Compared with the limit in retries: with a limit of 2, one retry made gives MBID_RETRY and
    // two give MBID_ABORT.
    int retriesSoFar;
    USHORT answer;  // 0: ask the user
  } cases[] = {
      {ErrorPolicy::Ask, 0, false, false, STATUS_QUESTION, read26, 0, MBID_ABORT},
      {ErrorPolicy::Ask, 0, false, true, STATUS_QUESTION, read26, 0, 0},
      {ErrorPolicy::Abort, 0, false, true, STATUS_QUESTION, read26, 0, MBID_ABORT},
      {ErrorPolicy::Ignore, 0, false, false, STATUS_QUESTION, read26, 0, MBID_IGNORE},
      {ErrorPolicy::Retry, 2, false, false, STATUS_QUESTION, read26, 1, MBID_RETRY},
      {ErrorPolicy::Retry, 2, false, false, STATUS_QUESTION, read26, 2, MBID_ABORT},
      {ErrorPolicy::Ask, 0, false, false, STATUS_QUESTION, yesNo29, 0, MBID_NO},
      {ErrorPolicy::Ignore, 0, false, false, STATUS_QUESTION, yesNo29, 0, MBID_YES},
      {ErrorPolicy::Ask, 0, false, true, STATUS_QUESTION, yesNo29, 0, 0},
      {ErrorPolicy::Ignore, 0, false, false, STATUS_OVERWRITE, 0, 0, MBID_NO},
      {ErrorPolicy::Ask, 0, false, true, STATUS_OVERWRITE, 0, 0, 0},
      {ErrorPolicy::Ask, 0, true, true, STATUS_OVERWRITE, 0, 0, MBID_YES},
  };
  for (const auto& c : cases) {
    AnswerPolicy p{c.policy, c.retries, c.yes, c.interactive};
    EXPECT_EQ(PolicyAnswer(p, c.code, c.ref, c.retriesSoFar), c.answer)
        << static_cast<int>(c.policy) << " " << c.code << " " << c.interactive;
  }
}

TEST(CliAnswers, OverwriteQuestionJoinsTheProgramsStrings) {
  // The volume ID is two little-endian words, shown second word first and without leading zeros:
  // 2B 1A gives 1a2b, 3C 00 gives 3c. The name starts at byte 5 and ends at the zero byte.
  BYTE named[32] = {0x3C, 0x00, 0x2B, 0x1A, 6, 'B', 'A', 'C', 'K', 'U', 'P', 0};
  EXPECT_EQ(OverwriteQuestion(named),
            "Diskette is formatted and contains possibly data. It has the name BACKUP. The "
            "volume ID is 1a2b:3c. Trelvan destroys the previous data. Continue nevertheless?");
  // With all bytes zero, the sentence about the volume ID is left out as well as the name.
  BYTE unnamed[32] = {};
  EXPECT_EQ(OverwriteQuestion(unnamed),
            "Diskette is formatted und contains possibly data. It has no name. Trelvan destroys "
            "the previous data. Continue nevertheless?");
  // The label is DOS text, shown in the chosen code page (437 unless told).
  BYTE oem[32] = {0, 0, 0, 0, 6, 0x84, 'B', 'E', 'R', 0};
  // Byte 0x84 is ä in code page 437 and must arrive converted to the encoding of this literal.
  EXPECT_NE(OverwriteQuestion(oem).find("It has the name äBER."), std::string::npos);
}

}  // namespace

namespace {
// Track 20 of 80 fills a quarter of the 8 cells, so two, and 95 seconds read as 1:35. A time of -1
// drops the "left" part, and ACTION_NONE is shown as Formatting.
TEST(CliProgress, LineShowsActivityBarTrackAndTimeLeft) {
  EXPECT_EQ(ProgressDisplay::Line(ACTION_READ, 20, 80, 95, 8),
            "Reading    [##......] Track 20 of 80  1:35 left");
  EXPECT_EQ(ProgressDisplay::Line(ACTION_NONE, 80, 80, -1, 4), "Formatting [####] Track 80 of 80");
}
}  // namespace

namespace {
// The console's texts are the program's string table, in every build.
TEST(CliTexts, StringsComeFromTheProgramsTable) {
  // Wrapped in std::string so that the characters are compared, not two pointers.
  EXPECT_EQ(ProgramString(24), std::string("Diskettes are different !"));
  EXPECT_EQ(ProgramString(23), std::string("Disk not usable"));
  EXPECT_EQ(ReferenceText(MessageRef(KIND_STRING, 26)),
            "Diskette read error. Cluster belongs to file.");
  EXPECT_EQ(TrackText(12, 80), "Track 12 of 80");
  // An unknown number gives an empty string rather than null, so callers can print the result
  // unchecked.
  EXPECT_STREQ(ProgramString(9999), "");
}
}  // namespace
