// The archive folder's catalogs on their own: formulas neutralised in the CSV, lines read back
// whatever the spacing, numbers reserved across processes, an append that fails (the file may
// grow no further) or was cut short (a stop between the files) leaves the four files agreeing.
#include "cli/catalog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/tools.h"

namespace {

// Drives Catalog and its line formatters in a temporary folder, without starting the command-line
// program. Image and FilesOf build small records, which the tests either pass to Commit or format
// and append by hand, and the raw text of the catalog files is then compared. Folder tests call
// Open before Reserve or Commit. Two tests fork, so that a size limit or a reservation belongs to
// another process; the child answers through a pipe because its gtest results would never reach
// the parent.
std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(Text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ImageRecord Image(int number, const std::string& label, const std::string& sha256) {
  ImageRecord r;
  r.number = number;
  r.image = NameFor("d-###.img", number);
  r.label = label;
  r.sha256 = sha256;
  return r;
}

// A count of 0 gives an empty list, so a commit then adds only the diskette's own lines.
std::vector<FileRecord> FilesOf(int number, int count) {
  std::vector<FileRecord> files;
  for (int i = 0; i < count; ++i) {
    FileRecord f;
    f.number = number;
    f.path = "/FILE" + std::to_string(i) + ".TXT";
    f.size = 100;
    f.sha256 = "ab";
    files.push_back(f);
  }
  return files;
}

// Only the first character decides on the apostrophe: "A=1" passes unchanged, while "a,b" is
// quoted for its comma alone. Quotes inside a quoted field are doubled, as in the HYPERLINK case.
TEST(CatalogCsv, FieldsASpreadsheetWouldRunAreNeutralised) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=1+2", "\"'=1+2\""},
      {"+SUM(A1)", "\"'+SUM(A1)\""},
      {"-2+3", "\"'-2+3\""},
      {"@A1", "\"'@A1\""},
      {"\tTAB", "\"'\tTAB\""},
      {"\rCR", "\"'\rCR\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"A=1", "A=1"},
      {"a,b", "\"a,b\""},
      {"", ""},
      {"PLAIN", "PLAIN"}};
  for (const auto& [field, csv] : cases) EXPECT_EQ(CsvField(field), csv) << field;
}

TEST(CatalogLines, ReadBackWhateverTheSpacingAndOrder) {
  ImageRecord r = Image(7, "=1+2", "00ff");
  r.damagedFiles = {"/A.TXT", "/B \"q\".TXT"};
  r.complete = false;
  const auto back = ImageRecordOf(JsonLineOf(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->label, "=1+2");
  EXPECT_EQ(back->damagedFiles, r.damagedFiles);
  EXPECT_FALSE(back->complete);
  // As another tool re-saves it: other spacing, other member order.
  const auto respaced = nlohmann::json::parse(JsonLineOf(r)).dump(2);
  // dump(2) spreads the object over several lines and the parsed json keeps its members sorted by
  // key, so the reader can rely on neither.
  const auto again = ImageRecordOf(respaced);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sha256, "00ff");
  EXPECT_EQ(again->number, 7);
  // Number as text, number absent, an array instead of an object, and an object cut off before its
  // brace: each yields no record, not a half-filled one.
  EXPECT_FALSE(ImageRecordOf("{\"number\":\"7\"}"));
  EXPECT_FALSE(ImageRecordOf("{\"sha256\":\"00\"}"));
  EXPECT_FALSE(ImageRecordOf("[1,2]"));
  EXPECT_FALSE(ImageRecordOf("{\"number\":7"));
}

TEST(CatalogLines, DosDatesTimesAndAttributes) {
  EXPECT_EQ(DosDateText(0), "");
  // The year counts from 1980 in the bits from 9 up, so 14 is 1994; month 3 sits in bits 5 to 8
  // and day 17 below. A zero date gives empty text.
  EXPECT_EQ(DosDateText((14 << 9) | (3 << 5) | 17), "1994-03-17");
  // DOS stores seconds halved: 29 stands for 58.
  EXPECT_EQ(DosTimeText((23 << 11) | (59 << 5) | 29), "23:59:58");
  EXPECT_EQ(AttributeLetters(0x27), "RHSA");
  EXPECT_EQ(AttributeLetters(0x10), "D");
}

class CatalogFolder : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.file(std::string("box/") + name); }
  TempDir dir_;
};

TEST_F(CatalogFolder, DuplicatesFoundInACatalogAnotherToolReSaved) {
  {
    // The inner scope destroys this Catalog before the file is edited, so the second one has to
    // read what is on disk.
    Catalog c(dir_.file("box"));
    std::string why;
    ASSERT_TRUE(c.Open(&why)) << why;
    ImageRecord one = Image(1, "ONE", "aaaa");
    ASSERT_TRUE(c.Commit(&one, FilesOf(1, 2), &why)) << why;
  }
  // Re-saved with spaces after every colon.
  std::string respaced;
  for (const auto& line : Lines(Path(kCatalogJson)))
    respaced += nlohmann::json::parse(line).dump(1).substr(0) + "\n";
  // With its newlines turned into spaces the object is one line again. This works for a single
  // record; several would all land on one line.
  std::string flat;
  for (char ch : respaced) flat += ch == '\n' ? ' ' : ch;
  std::ofstream(Path(kCatalogJson)) << flat << "\n";
  Catalog c(dir_.file("box"));
  std::string why;
  ASSERT_TRUE(c.Open(&why)) << why;
  int number = 0;
  ASSERT_TRUE(c.Reserve("d-###.img", &number, &why));
  EXPECT_EQ(number, 2);
  ImageRecord two = Image(number, "TWO", "aaaa");
  ASSERT_TRUE(c.Commit(&two, {}, &why)) << why;
  // Commit fills in duplicateOf through the pointer, naming the earlier image with the same
  // sha256.
  EXPECT_EQ(two.duplicateOf, "d-001.img");
  EXPECT_EQ(Lines(Path(kCatalogCsv)).size(), 3u);
}

TEST_F(CatalogFolder, AFailedAppendLeavesEveryFileAsItWas) {
  Catalog c(dir_.file("box"));
  std::string why;
  ASSERT_TRUE(c.Open(&why)) << why;
  ImageRecord one = Image(1, "ONE", "aaaa");
  ASSERT_TRUE(c.Commit(&one, FilesOf(1, 3), &why)) << why;
  const std::vector<std::string> names = {kCatalogJson, kCatalogCsv, kFilesJson, kFilesCsv};
  std::vector<std::string> before;
  for (const auto& n : names) before.push_back(Text(Path(n.c_str())));
  // No file may grow past the largest by more than a few bytes: the append fails part-way at
  // whichever file reaches that first (the files' lines, or the diskette's own line last).
  size_t largest = 0;
  for (const auto& b : before) largest = std::max(largest, b.size());
  struct Case {
    int files;
    size_t extra;
    const char* failing;
  };
  for (const Case& k :
       {Case{40, 1, kFilesJson}, Case{0, 1, kCatalogJson}, Case{0, 200, kCatalogJson}}) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
      // By default SIGXFSZ would kill the child at the limit. Ignored, the write fails with an
      // error instead, and Commit gets the chance to undo its work.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{largest + k.extra, largest + k.extra};
      // Set in the child only: the parent must still write freely for the next case.
      setrlimit(RLIMIT_FSIZE, &limit);
      ImageRecord two = Image(2, "TWO", "bbbb");
      // For 200 extra bytes this makes 10 names of 24 characters, 240 in all, so the line outgrows
      // the added room; for 1 extra byte it makes none.
      two.damagedFiles.assign(size_t(k.extra / 20), "/LONG-NAME-OF-A-FILE.TXT");
      std::string childWhy;
      const bool ok = c.Commit(&two, FilesOf(2, k.files), &childWhy);
      (void)!write(pipeFds[1], childWhy.data(), childWhy.size());
      // _exit skips destructors and exit handlers, so the child does not tear down the fixture the
      // parent is still using.
      _exit(ok ? 0 : 1);
    }
    // With the parent's write end closed, the read below returns at end of file if the child dies
    // silently, instead of blocking.
    close(pipeFds[1]);
    char buffer[512] = {};
    (void)!read(pipeFds[0], buffer, sizeof buffer - 1);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << k.extra;
    EXPECT_NE(std::string(buffer).find(std::string(k.failing) + ": the catalog cannot be written"),
              std::string::npos)
        << buffer;
    // Each case is held against the same first snapshot, so a leftover from one would also show in
    // the next.
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(Text(Path(names[i].c_str())), before[i]) << names[i] << " at +" << k.extra;
  }
}

TEST_F(CatalogFolder, AStopBetweenTheFilesIsMendedAtTheNextLock) {
  {
    Catalog c(dir_.file("box"));
    std::string why;
    ASSERT_TRUE(c.Open(&why)) << why;
    ImageRecord one = Image(1, "ONE", "aaaa");
    ASSERT_TRUE(c.Commit(&one, FilesOf(1, 2), &why)) << why;
  }
  const std::string goodJson = Text(Path(kCatalogJson)), goodFiles = Text(Path(kFilesJson));
  const std::string goodCsv = Text(Path(kCatalogCsv)), goodFilesCsv = Text(Path(kFilesCsv));
  // Diskette 2 stopped after its file lines and part of its own line.
  std::ofstream(Path(kFilesJson), std::ios::app) << JsonLineOf(FilesOf(2, 1)[0]) << "\n";
  std::ofstream(Path(kFilesCsv), std::ios::app) << CsvLineOf(FilesOf(2, 1)[0]) << "\n";
  std::ofstream(Path(kCatalogCsv), std::ios::app) << CsvLineOf(Image(2, "TWO", "bb")) << "\n";
  // Thirty characters without a newline are no readable record, so diskette 2 does not count,
  // although its CSV line and file lines are whole. Open has to take those out again.
  std::ofstream(Path(kCatalogJson), std::ios::app)
      << JsonLineOf(Image(2, "TWO", "bb")).substr(0, 30);
  Catalog c(dir_.file("box"));
  std::string why;
  ASSERT_TRUE(c.Open(&why)) << why;
  EXPECT_EQ(Text(Path(kCatalogJson)), goodJson);
  EXPECT_EQ(Text(Path(kFilesJson)), goodFiles);
  EXPECT_EQ(Text(Path(kCatalogCsv)), goodCsv);
  EXPECT_EQ(Text(Path(kFilesCsv)), goodFilesCsv);
  int number = 0;
  ASSERT_TRUE(c.Reserve("d-###.img", &number, &why));
  EXPECT_EQ(number, 2);
}

TEST_F(CatalogFolder, ALineThatIsNoCatalogLineIsRefusedAndKept) {
  std::string why;
  {
    Catalog c(dir_.file("box"));
    ASSERT_TRUE(c.Open(&why)) << why;
  }
  // Opened without append, this replaces the content with a complete line, newline included,
  // unlike the cut-off tail in the test above, which Open removes.
  std::ofstream(Path(kCatalogJson)) << "not json\n";
  Catalog c(dir_.file("box"));
  EXPECT_FALSE(c.Open(&why));
  EXPECT_NE(why.find("catalog.jsonl: line 1 is no catalog line"), std::string::npos) << why;
  EXPECT_EQ(Text(Path(kCatalogJson)), "not json\n");
}

TEST_F(CatalogFolder, NumbersReservedByAnotherProcessAreNotGivenTwice) {
  Catalog c(dir_.file("box"));
  std::string why;
  ASSERT_TRUE(c.Open(&why)) << why;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The child opens its own Catalog, so the reservation is not made through the parent's object.
    Catalog other(dir_.file("box"));
    std::string childWhy;
    int n = 0;
    const bool ok = other.Open(&childWhy) && other.Reserve("d-###.img", &n, &childWhy);
    const char got = ok ? char('0' + n) : 'x';
    (void)!write(pipeFds[1], &got, 1);
    pause();  // holds the reservation until killed
    _exit(0);
  }
  char got = 0;
  // Blocks until the child has reserved, which fixes the order: the child gets 1, the parent 2.
  ASSERT_EQ(read(pipeFds[0], &got, 1), 1);
  EXPECT_EQ(got, '1');
  int mine = 0;
  ASSERT_TRUE(c.Reserve("d-###.img", &mine, &why));
  EXPECT_EQ(mine, 2);
  // The other run is killed: its reservation is passed over from then on, and goes.
  kill(child, SIGKILL);
  // kill only sends the signal; waiting makes sure the process has ended before the next Reserve.
  waitpid(child, nullptr, 0);
  // With 2 released, the dead child's 1 is the only earlier reservation left, and getting 1 shows
  // it no longer counts.
  c.Release(mine);
  ASSERT_TRUE(c.Reserve("d-###.img", &mine, &why));
  EXPECT_EQ(mine, 1);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
