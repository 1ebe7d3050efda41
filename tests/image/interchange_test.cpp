// Image files made and read by tools we did not write: dosfstools and mtools, and diskette
// images of other projects.
#include <fstream>
#include <regex>
#include <sstream>

#include "image/fixture.h"
#include "image/imageformat.h"

namespace {

// Checks the image jobs against independent software, so that a mistake shared by load and save
// would show. One test fills diskette images with mtools, passes them through a load and a save in
// both formats and lets cmp, fsck.fat, mcopy and mdir judge the result. The other takes ready-made
// images from a corpus folder through load, compare and save. Missing tools or images lead to a
// skip, not a failure.
constexpr EndPair kSuccess{0, 0};

// Repeats a failing case by hand.
std::string Repeat(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += a + " ";
  return "command: " + line;
}

// Uses EXPECT, so the caller goes on after a failure, and output is filled either way.
void ExpectTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  std::string text;
  EXPECT_EQ(RunTool(argv, &text), 0) << Repeat(argv) << "\n" << text;
  if (output) *output = text;
}

std::string ManifestValue(const std::string& manifest, const std::string& key) {
  std::ifstream in(manifest);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  // Kept in a variable because the match holds iterators into it.
  const std::string content = text.str();
  // The opening quote is optional and the value ends at a quote, comma or line break, so strings
  // and numbers both work: "size": 368640, gives 368640. The key enters the pattern unescaped.
  const std::regex pattern("\"" + key + "\":\\s*\"?([^\",\\n]*)");
  return std::regex_search(content, m, pattern) ? m[1].str() : "";
}

}  // namespace

using Interchange = ImageJobTest;

TEST_F(Interchange, MtoolsImageRoundTripsByteForByte) {
  if (!HaveTool("mcopy") || !HaveTool("fsck.fat")) GTEST_SKIP() << "mtools or dosfstools missing";
  if (!HaveTool("mformat")) GTEST_SKIP() << "mtools missing";
  for (const int kb : {k360, k720, k1200, k1440, k1680}) {
    const std::string made = MakeFloppy(kb, "made.img", "INTERCHG");
    const std::string payload = dir.file("payload.bin");
    Bytes bytes(50000);
    // The low byte of kb shifts the pattern: it starts at 104 for 360 and at 208 for 720, so a
    // payload left from another medium would not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 + kb);
    ASSERT_TRUE(WriteFileBytes(payload, bytes));
    ExpectTool({"mcopy", "-i", made, payload, "::PAYLOAD.BIN"});
    ExpectTool({"mmd", "-i", made, "::SUBDIR"});

    Load(made);
    const std::string raw = dir.file("saved.raw");
    const std::string vm = dir.file("saved.vm");
    Job.Settings.ImageMode.store(IMAGE_MODE_RAW);
    ASSERT_EQ(Run(WriteImageFileJob, raw), kSuccess);
    Job.Settings.ImageMode.store(IMAGE_MODE_VMDISK);
    ASSERT_EQ(Run(WriteImageFileJob, vm), kSuccess);

    ExpectTool({"cmp", made, raw});
    // Skips the 8 header bytes of the VMDISK file and none of the raw one.
    ExpectTool({"cmp", "-i", "8:0", vm, raw});
    // With -n fsck.fat writes nothing, so the steps below still see the file as it was saved.
    ExpectTool({"fsck.fat", "-n", raw});
    const std::string copied = dir.file("copied.bin");
    // Here -n lets mcopy overwrite copied.bin from the previous medium without asking.
    ExpectTool({"mcopy", "-n", "-i", raw, "::PAYLOAD.BIN", copied});
    EXPECT_EQ(ReadFileBytes(copied), bytes) << kb;
    std::string listing;
    ExpectTool({"mdir", "-i", raw, "::"}, &listing);
    EXPECT_NE(listing.find("SUBDIR"), std::string::npos) << listing;
    EXPECT_NE(listing.find("INTERCHG"), std::string::npos) << listing;
    ::unlink(made.c_str());
  }
}

// Each corpus image loads, compares equal with its file and is saved back unchanged.
TEST_F(Interchange, CorpusImagesLoad) {
  const std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus beside the project";
  int seen = 0;
  for (const char* name :
       {"freedos_bootdisk_360K.img", "freedos_bootdisk_720K.img", "freedos_bootdisk_1200K.img",
        "freedos_bootdisk_1.4MB.img", "mikeos.flp", "v86_kolibri.img"}) {
    const std::string path = corpus + "/" + name;
    const Bytes original = ReadFileBytes(path);
    // An image that yields no bytes is passed over. seen counts the ones tested, so that a run
    // without any reports a skip instead of a pass.
    if (original.empty()) continue;
    ++seen;
    SCOPED_TRACE(name);
    const std::string manifest = corpus + "/manifests/" + name + ".json";
    // Tells a corpus file of the wrong length apart from a fault in the jobs.
    EXPECT_EQ(std::to_string(original.size()), ManifestValue(manifest, "size"));

    Load(path);
    EXPECT_EQ(ImageBytes(), original);
    EXPECT_EQ(recorder->messages.front().mp2, original.size() >> 10);
    // Their root labels carry the archive bit as well (0x28) or are missing: only the empty
    // text is posted.
    EXPECT_EQ(Labels(), (std::vector<std::string>{""}));
    EXPECT_EQ(Run(CompareImageFileJob, path), kSuccess);
    Job.Settings.ImageMode.store(IMAGE_MODE_RAW);
    const std::string saved = dir.file("saved.img");
    ASSERT_EQ(Run(WriteImageFileJob, saved), kSuccess);
    EXPECT_EQ(ReadFileBytes(saved), original);
  }
  if (seen == 0) GTEST_SKIP() << "the corpus holds none of the images";
}
