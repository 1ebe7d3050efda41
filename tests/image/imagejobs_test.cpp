// The image file jobs on real files: formats, recognition, progress, label, compare, failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "fatcore/layout_check.h"
#include "image/fixture.h"
#include "image/imageformat.h"

namespace {

// Runs the load, save and compare jobs on real diskette image files and checks their end report,
// the messages they post, the file on disk and the shared Job record. A typical case makes an
// image, loads it through the fixture, lets Run execute a further job and then reads recorder,
// which holds the messages of the latest run. Job carries the loaded image, the settings and the
// last action from one run to the next, so a save or compare needs a load before it. Stops and
// snapshots are placed with a wake hook that runs as messages are posted.
constexpr EndPair kSuccess{0, 0};
// Kind 1 carries a result of the job itself: 30 for a file that holds no usable image, 0 for a
// stop. The system errors further down come as kind 0 with an error code, so {0, 0} is success and
// {1, 0} is not.
constexpr EndPair kNoImage{1, 30};
constexpr EndPair kStopped{1, 0};

Bytes Head(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + n);
}

// Stops the running job right after its n-th post: the wake hook runs on the posting thread,
// so the stop lands between two exactly known messages.
std::atomic<int> PostsBeforeStop{0};
// fetch_sub returns the value before the subtraction: a start value of 6 gives 6, 5, 4, 3, 2, 1,
// and the sixth post sets the flag. Later posts see 0 or less and do nothing, so the stop is
// requested once. The counter has to be stored before the job starts.
void StopAfterPosts(void*) {
  if (PostsBeforeStop.fetch_sub(1) == 1) Job.StopRequested.store(1);
}

}  // namespace

// ---- Saving --------------------------------------------------------------------------------

struct SaveCase {
  int kb;
  USHORT mode;
  // Whole file length, header included: 360K is 40 cylinders * 2 heads * 9 sectors * 512 = 368640
  // bytes, and VMDISK adds 8 to make 368648.
  size_t fileSize;
  // Compared over its own length, so a raw case lists just the first three bytes of the boot
  // sector and a VMDISK case its full header of 8.
  Bytes firstBytes;
};
// GoogleTest finds this by argument-dependent lookup and names the case with it in failures;
// without it the struct would be shown as raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) {
  *os << c.kb << "K_" << (c.mode == IMAGE_MODE_VMDISK ? "vmdisk" : "raw");
}

class SaveFormats : public ImageJobTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveFormats, FileSizeAndFirstBytes) {
  const SaveCase& c = GetParam();
  const std::string source = MakeFloppy(c.kb, "source.img");
  Load(source);
  Job.Settings.ImageMode.store(c.mode);
  const std::string saved = dir.file("saved.img");
  ASSERT_EQ(Run(WriteImageFileJob, saved), kSuccess);
  const Bytes file = ReadFileBytes(saved);
  // Asserted rather than expected, because std::equal below walks to the end of file and takes as
  // many bytes from the source, which has no end bound of its own.
  ASSERT_EQ(file.size(), c.fileSize);
  EXPECT_EQ(Head(file, c.firstBytes.size()), c.firstBytes);
  // The sectors follow the header untouched: the file minus its header is the raw image.
  const size_t header = c.mode == IMAGE_MODE_VMDISK ? 8 : 0;
  EXPECT_TRUE(std::equal(file.begin() + header, file.end(), ReadFileBytes(source).begin()));
  EXPECT_TRUE(Leftovers().empty());
}

// The VMDISK headers are little-endian: byte 0 is the marker, 1 the heads, 2 and 3 the cylinders,
// 4 and 5 the sectors per track, 6 and 7 the sector size. For 360K that reads 2 heads, 0x28 = 40
// cylinders, 9 sectors and 0x0200 = 512 bytes.
INSTANTIATE_TEST_SUITE_P(
    Image, SaveFormats,
    ::testing::Values(
        SaveCase{k360, IMAGE_MODE_VMDISK, 368648, {0x00, 0x02, 0x28, 0x00, 0x09, 0x00, 0x00, 0x02}},
        SaveCase{k360, IMAGE_MODE_RAW, 368640, {0xEB, 0x3C, 0x90}},
        SaveCase{k720, IMAGE_MODE_VMDISK, 737288, {0x00, 0x02, 0x50, 0x00, 0x09, 0x00, 0x00, 0x02}},
        SaveCase{
            k1200, IMAGE_MODE_VMDISK, 1228808, {0x00, 0x02, 0x50, 0x00, 0x0F, 0x00, 0x00, 0x02}},
        SaveCase{
            k1440, IMAGE_MODE_VMDISK, 1474568, {0x00, 0x02, 0x50, 0x00, 0x12, 0x00, 0x00, 0x02}},
        SaveCase{k1440, IMAGE_MODE_RAW, 1474560, {0xEB, 0x3C, 0x90}},
        SaveCase{
            k1680, IMAGE_MODE_VMDISK, 1720328, {0x00, 0x02, 0x50, 0x00, 0x15, 0x00, 0x00, 0x02}},
        SaveCase{k1680, IMAGE_MODE_RAW, 1720320, {0xEB, 0x3C, 0x90}}));

using ImageJobs = ImageJobTest;

TEST_F(ImageJobs, SaveOf144PostsProgressPerBlockThenClosesIt) {
  Load(MakeFloppy(k1440, "source.img"));
  ASSERT_EQ(Run(WriteImageFileJob, dir.file("saved.img")), kSuccess);
  const auto& m = recorder->messages;
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.front().msg, UM_GEOMETRY);
  EXPECT_EQ(m.front().mp1, MPFROM2SHORT(80, 18));
  EXPECT_EQ(m.front().mp2, 1440u);
  // Count number k, from 0, is k * 80 / 22 in integer arithmetic: 5 gives 18 and 21 gives 76.
  // Unlike a load, a save has no post of 80; it goes from 76 straight to the closing 0.
  const std::vector<int> expected{0,  3,  7,  10, 14, 18, 21, 25, 29, 32, 36, 40,
                                  43, 47, 50, 54, 58, 61, 65, 69, 72, 76, 0};
  EXPECT_EQ(ProgressCounts(), expected);
  // The end report is the last message, so the closing progress is the one before it.
  EXPECT_EQ(m[m.size() - 2].mp2, 0u) << "the closing progress carries count 0";
  // Label texts travel as UM_STATUS too, so a count of 1 means that the save posts its end report
  // and no label.
  EXPECT_EQ(recorder->count(UM_STATUS), 1);
  EXPECT_EQ(Job.LastAction.load(), ACTION_WRITE);
  // A save leaves the layout of the loaded image in TargetBpb and makes CurrentBpb point there;
  // equal contents alone would not show that the pointer has moved.
  EXPECT_EQ(Job.TargetBpb, Job.Image.SourceBpb);
  EXPECT_EQ(Job.CurrentBpb, &Job.TargetBpb);
}

TEST_F(ImageJobs, SaveOverLongerFileLeavesNoTailAndKeepsPermissions) {
  Load(MakeFloppy(k360, "source.img"));
  const std::string target = dir.file("old.img");
  // 2000000 bytes outlast the 368640 of the image, so a save that wrote over the old file without
  // cutting it would leave 0xAB bytes at the end.
  ASSERT_TRUE(WriteFileBytes(target, Bytes(2000000, 0xAB)));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string link = dir.file("link.img");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  Job.Settings.ImageMode.store(IMAGE_MODE_RAW);

  ASSERT_EQ(Run(WriteImageFileJob, link), kSuccess);
  EXPECT_EQ(ReadFileBytes(target), ImageBytes());
  struct stat status {};
  // lstat looks at the link itself, where stat would follow it and report the regular file behind
  // it.
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link still points at the saved file";
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ImageJobs, SaveThatCannotReplaceLeavesOldFile) {
  Load(MakeFloppy(k360, "source.img"));
  const Bytes old(5000, 0x5A);
  const std::string readOnly = dir.file("readonly.img");
  ASSERT_TRUE(WriteFileBytes(readOnly, old));
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  // Root may write to the file in spite of mode 0444, so the refusal can be expected for other
  // users only.
  if (::geteuid() != 0) {
    EXPECT_EQ(Run(WriteImageFileJob, readOnly), (EndPair{0, ERROR_ACCESS_DENIED}));
    EXPECT_EQ(recorder->messages.size(), 1u) << "nothing but the end report";
    EXPECT_EQ(ReadFileBytes(readOnly), old);
  }
  EXPECT_EQ(Run(WriteImageFileJob, dir.path()), (EndPair{0, ERROR_DIRECTORY}));
  EXPECT_EQ(recorder->messages.size(), 1u) << "a save that cannot open posts only its end";
  EXPECT_EQ(Run(WriteImageFileJob, ""), (EndPair{0, ERROR_FILE_NOT_FOUND}));
  const EndPair missingFolder = Run(WriteImageFileJob, dir.file("no/such/folder.img"));
  EXPECT_EQ(missingFolder.kind, 0);
  // Any system error will do here; the exact code for a missing folder is left open.
  EXPECT_NE(missingFolder.code, 0);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ImageJobs, StoppedSaveKeepsOldFileAndLeavesNoTemporary) {
  Load(MakeFloppy(k1440, "source.img"));
  const std::string target = dir.file("old.img");
  const Bytes old(100000, 0x11);
  ASSERT_TRUE(WriteFileBytes(target, old));
  PostsBeforeStop.store(6);  // geometry and five blocks
  WinSetQueueWakeHook(StopAfterPosts, nullptr);
  EXPECT_EQ(Run(WriteImageFileJob, target), kStopped);
  // The stop falls on the post of 14. The 0 after it is the closing progress, which a stopped job
  // posts as well.
  EXPECT_EQ(ProgressCounts(), (std::vector<int>{0, 3, 7, 10, 14, 0}));
  EXPECT_EQ(ReadFileBytes(target), old);
  EXPECT_TRUE(Leftovers().empty());
}

// ---- Recognition ---------------------------------------------------------------------------

struct HeaderCase {
  const char* what;
  std::array<BYTE, 8> header;
  bool vmdisk;
};
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.what;
}

class VmdiskHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(VmdiskHeaders, HeaderTest) {
  EXPECT_EQ(VmdiskGeometry(GetParam().header).has_value(), GetParam().vmdisk) << GetParam().what;
}

// The first four refused headers differ from the 1.44M one in a single field, so a failure points
// to the check concerned; 0xF4, 1 is 0x01F4 = 500. The last case is the start of a real boot
// sector.
INSTANTIATE_TEST_SUITE_P(
    Image, VmdiskHeaders,
    ::testing::Values(HeaderCase{"1.44M", {0, 2, 0x50, 0, 0x12, 0, 0, 2}, true},
                      HeaderCase{"1.68M DMF", {0, 2, 0x50, 0, 0x15, 0, 0, 2}, true},
                      HeaderCase{"360K", {0, 2, 0x28, 0, 0x09, 0, 0, 2}, true},
                      HeaderCase{"marker 1", {1, 2, 0x50, 0, 0x12, 0, 0, 2}, false},
                      HeaderCase{"3 heads", {0, 3, 0x50, 0, 0x12, 0, 0, 2}, false},
                      HeaderCase{"81 cylinders", {0, 2, 0x51, 0, 0x12, 0, 0, 2}, false},
                      HeaderCase{"500 bytes per sector", {0, 2, 0x50, 0, 0x12, 0, 0xF4, 1}, false},
                      HeaderCase{
                          "raw boot sector", {0xEB, 0x3C, 0x90, 'm', 'k', 'f', 's', '.'}, false}));

// A header that fails the test is judged as a raw image: with its boot signature the file
// loads as one, the header bytes being its first sector's.
TEST_F(ImageJobs, FailedHeaderTestFallsBackToRawImage) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  const Bytes original = ReadFileBytes(path);
  for (const auto& header : {std::array<BYTE, 8>{0, 3, 0x50, 0, 0x12, 0, 0, 2},
                             std::array<BYTE, 8>{0, 2, 0x51, 0, 0x12, 0, 0, 2},
                             std::array<BYTE, 8>{0, 2, 0x50, 0, 0x12, 0, 0xF4, 1}}) {
    Bytes file = original;
    // The eight bytes cover the jump and the start of the OEM name. The layout fields from byte 11
    // on and the signature at 510 stay whole, so the file can still be read as a raw image.
    std::copy(header.begin(), header.end(), file.begin());
    ASSERT_TRUE(WriteFileBytes(path, file));
    Load(path);
    EXPECT_EQ(ImageBytes(), file);
    EXPECT_EQ(Job.CylinderCount.load(), 80);
  }
}

// A raw dump that begins with a valid header is taken for VMDISK, and its sectors, read from
// offset 8, hold no layout. A file with bytes past its image loads the image alone.
TEST_F(ImageJobs, FileLengthAgainstTheStatedImage) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  Bytes file = ReadFileBytes(path);
  const Bytes original = file;
  const std::array<BYTE, 8> header{0, 2, 0x50, 0, 0x12, 0, 0, 2};
  std::copy(header.begin(), header.end(), file.begin());
  ASSERT_TRUE(WriteFileBytes(path, file));
  // Reading from offset 8 shifts the layout fields: what is taken for byte 11 of the boot sector
  // is byte 19 of the dump.
  EXPECT_EQ(Run(ReadImageFileJob, path), kNoImage);
  EXPECT_EQ(recorder->count(UM_GEOMETRY), 1) << "taken for VMDISK, then refused";

  Bytes longer = original;
  longer.resize(original.size() + 10000, 0xEE);
  ASSERT_TRUE(WriteFileBytes(path, longer));
  Load(path);
  EXPECT_EQ(ImageBytes(), original);
}

struct LoadCase {
  int kb;
  USHORT cylinders, sectorsPerTrack;
  BYTE deviceType;
};
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.kb << "K";
}

class LoadMedia : public ImageJobTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadMedia, GeometryAndLayoutRecord) {
  const LoadCase& c = GetParam();
  const std::string raw = MakeFloppy(c.kb, "raw.img", "TRELVAN");
  Load(raw);
  // Saved as VMDISK and loaded back: the same image and record either way.
  const Bytes image = ImageBytes();
  // ImageMode is not stored here, so this step relies on the fixture's start value being VMDISK;
  // with RAW the loop below would test one format twice.
  ASSERT_EQ(Run(WriteImageFileJob, dir.file("vm.img")), kSuccess);
  for (const std::string& path : {raw, dir.file("vm.img")}) {
    // Cleared so that the record checked below has to come from this load and not from the one
    // before.
    Job.Image.SourceBpb = BIOSPARAMETERBLOCK{};
    Load(path);
    EXPECT_EQ(ImageBytes(), image);
    const auto& m = recorder->messages.front();
    EXPECT_EQ(m.msg, UM_GEOMETRY);
    EXPECT_EQ(m.mp1, MPFROM2SHORT(c.cylinders, c.sectorsPerTrack));
    EXPECT_EQ(m.mp2, static_cast<MPARAM>(c.kb));
    const BIOSPARAMETERBLOCK& bpb = Job.Image.SourceBpb;
    // The first 31 bytes of the record are bytes 11 to 41 of the boot sector, taken over as they
    // stand.
    EXPECT_EQ(std::memcmp(bpb.raw.data(), image.data() + 11, 31), 0);
    // 80 is expected for 360K too, although that diskette has 40 cylinders; the real number is in
    // Job.CylinderCount.
    EXPECT_EQ(bpb.cylinders(), 80);
    EXPECT_EQ(bpb.deviceType(), c.deviceType);
    EXPECT_EQ(bpb.deviceAttributes(), 0);
    EXPECT_EQ(Job.CylinderCount.load(), c.cylinders);
    EXPECT_EQ(Job.LastAction.load(), ACTION_READ);
    EXPECT_EQ(Job.Image.FastReadImage.load(), 0);
    // The empty text comes first, then the label as the directory holds it: 7 letters padded with
    // blanks to 11.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"", "TRELVAN    "}));
    EXPECT_EQ(ProgressCounts().back(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Image, LoadMedia,
                         ::testing::Values(LoadCase{k360, 40, 9, 1}, LoadCase{k720, 80, 9, 7},
                                           LoadCase{k1200, 80, 15, 1}, LoadCase{k1440, 80, 18, 7},
                                           LoadCase{k1680, 80, 21, 7}));

TEST_F(ImageJobs, LoadOf144PostsTheSequence) {
  Load(MakeFloppy(k1440, "raw.img"));
  // A load counts finished blocks: 0 at the start, then k * 80 / 22 (1 gives 3, 21 gives 76), 80
  // after the last block and the closing 0, which makes 24 counts.
  std::vector<int> expected{0};
  for (int k = 1; k < 22; ++k) expected.push_back(k * 80 / 22);
  expected.push_back(80);
  expected.push_back(0);
  EXPECT_EQ(ProgressCounts(), expected);
  const auto& m = recorder->messages;
  EXPECT_EQ(m[0].msg, UM_GEOMETRY);
  EXPECT_EQ(m[1].msg, UM_PROGRESS);
  EXPECT_EQ(m[2].msg, UM_STATUS);  // the empty label first
  EXPECT_EQ(m.back().msg, UM_STATUS);
  EXPECT_EQ(recorder->count(UM_STATUS, STATUS_END), 1);
}

// ---- Volume label --------------------------------------------------------------------------

struct LabelCase {
  const char* what;
  std::vector<std::pair<BYTE, BYTE>> entries;  // first name byte, attribute; from entry 0
  std::vector<std::string> labels;
};
void PrintTo(const LabelCase& c, std::ostream* os) {
  *os << c.what;
}

class VolumeLabel : public ImageJobTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(VolumeLabel, FirstEntryWithExactlyTheLabelAttribute) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  Bytes file = ReadFileBytes(path);
  // One boot sector and two FATs of 9 sectors put the root directory of a 1.44M image at sector
  // 19, byte 9728. Its entries are 32 bytes long.
  constexpr size_t kRoot = (1 + 2 * 9) * 512;
  int n = 0;
  for (const auto& [first, attribute] : GetParam().entries) {
    BYTE* entry = &file[kRoot + 32 * n++];
    // Copies name and extension without the terminating zero. Byte 0 is then replaced, so 'V'
    // makes it VLABEL  TXT, and byte 11 holds the attribute.
    std::memcpy(entry, "XLABEL  TXT", 11);
    entry[0] = first;
    entry[11] = attribute;
  }
  ASSERT_TRUE(WriteFileBytes(path, file));
  Load(path);
  EXPECT_EQ(Labels(), GetParam().labels) << GetParam().what;
}

// The attribute has to equal 0x08: 0x0F and 0x28 contain that bit as well and are passed over,
// which leaves just the empty text. An entry starting with 0x00 does not end the search, since the
// W label in the entry after it is still found.
INSTANTIATE_TEST_SUITE_P(
    Image, VolumeLabel,
    ::testing::Values(
        LabelCase{"after a deleted file", {{0xE5, 0x20}, {'V', 0x08}}, {"", "VLABEL  TXT"}},
        LabelCase{"after an end marker", {{0x00, 0x00}, {'W', 0x08}}, {"", "WLABEL  TXT"}},
        LabelCase{"long name slot and archived label skipped", {{'A', 0x0F}, {'B', 0x28}}, {""}},
        LabelCase{"first of two", {{'C', 0x08}, {'D', 0x08}}, {"", "CLABEL  TXT"}}));

// ---- Comparing -----------------------------------------------------------------------------

TEST_F(ImageJobs, CompareIgnoresBootPrologueAndTakesTheFiles) {
  Load(MakeFloppy(k1440, "raw.img"));
  // The first pass leaves its altered bytes in the image. The second pass saves those, and the
  // same XORs turn them back, so both passes compare a file that differs from the image.
  for (const USHORT mode : {IMAGE_MODE_VMDISK, IMAGE_MODE_RAW}) {
    Job.Settings.ImageMode.store(mode);
    const std::string saved = dir.file("saved.img");
    ASSERT_EQ(Run(WriteImageFileJob, saved), kSuccess);
    Bytes file = ReadFileBytes(saved);
    const size_t header = mode == IMAGE_MODE_VMDISK ? 8 : 0;
    // Offsets 0, 7, 14 and so on up to 42 touch both ends of the range the compare ignores.
    for (size_t i = 0; i < 43; i += 7) file[header + i] ^= 0x5A;  // OEM name, serial, ...
    file[header + 39] ^= 0xFF;
    ASSERT_TRUE(WriteFileBytes(saved, file));

    EXPECT_EQ(Run(CompareImageFileJob, saved), kSuccess);
    EXPECT_TRUE(std::equal(file.begin() + header, file.end(), ImageBytes().begin()))
        << "the image holds the file's bytes 0 to 42";
    EXPECT_EQ(Job.LastAction.load(), ACTION_COMPARE);
    EXPECT_EQ(ProgressCounts().size(), 23u);  // 0, 21 blocks, closing

    // Byte 43 is the first that counts, 40000 lies well inside and the third is the last byte of
    // the image, so a compare that started late or ended early would miss a change. A difference
    // is reported as {1, 24}.
    for (const size_t at : {size_t{43}, size_t{40000}, file.size() - header - 1}) {
      Bytes changed = file;
      changed[header + at] ^= 1;
      ASSERT_TRUE(WriteFileBytes(saved, changed));
      EXPECT_EQ(Run(CompareImageFileJob, saved), (EndPair{1, 24})) << "byte " << at;
    }
  }
}

TEST_F(ImageJobs, CompareWithOtherGeometryFails) {
  const std::string big = MakeFloppy(k1440, "big.img");
  Load(big);
  const std::string bigVmdisk = dir.file("big.vm");
  ASSERT_EQ(Run(WriteImageFileJob, bigVmdisk), kSuccess);
  const Bytes vm = ReadFileBytes(bigVmdisk);
  // The boot signature, at 510 and 511 of its sector, lies at 518 and 519 of a VMDISK file. This
  // makes sure that sector bytes 502 and 503 do not look like one by chance, as the 30 expected
  // below depends on the file not passing for a raw image.
  ASSERT_FALSE(vm[510] == 0x55 && vm[511] == 0xAA);

  Load(MakeFloppy(k720, "small.img"));
  EXPECT_EQ(Run(CompareImageFileJob, big), (EndPair{1, 22}));
  EXPECT_EQ(Run(CompareImageFileJob, bigVmdisk), (EndPair{1, 30}));
  EXPECT_EQ(recorder->messages.size(), 2u) << "closing progress and end report only";
}

// DMF and 1.44M share a drive but no layout: either way round the file is of another medium.
TEST_F(ImageJobs, DmfAndHighDensityImagesDoNotCompare) {
  const std::string dmf = MakeFloppy(k1680, "dmf.img");
  const std::string hd = MakeFloppy(k1440, "hd.img");
  Load(dmf);
  // The media have 21 and 18 sectors per track but share 80 cylinders and 2 heads, so a check of
  // the latter two alone would let the wrong file through.
  EXPECT_EQ(Run(CompareImageFileJob, hd), (EndPair{1, 22}));
  EXPECT_EQ(Run(CompareImageFileJob, dmf), kSuccess);
  Load(hd);
  EXPECT_EQ(Run(CompareImageFileJob, dmf), (EndPair{1, 22}));
}

TEST_F(ImageJobs, StoppedCompareIsNoSuccess) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  Load(path);
  PostsBeforeStop.store(5);  // geometry, progress 0, blocks 1 to 3
  WinSetQueueWakeHook(StopAfterPosts, nullptr);
  // No difference has turned up when the stop arrives, yet success would claim a match for blocks
  // that were not compared.
  EXPECT_EQ(Run(CompareImageFileJob, path), kStopped);
  EXPECT_EQ(ProgressCounts(), (std::vector<int>{0, 3, 7, 10, 0}));
}

// ---- Files that are no whole image ---------------------------------------------------------

TEST_F(ImageJobs, ShortFileIsNoImageAndLeavesNone) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  const Bytes whole = ReadFileBytes(path);
  Load(path);
  const std::string vm = dir.file("vm.img");
  ASSERT_EQ(Run(WriteImageFileJob, vm), kSuccess);
  const Bytes vmWhole = ReadFileBytes(vm);

  // Cut to 1474559 bytes, the raw file misses one byte and the VMDISK file, 1474568 long when
  // whole, misses nine.
  for (const size_t length : {size_t{20000}, size_t{40000}, whole.size() - 1}) {
    for (const bool vmdisk : {false, true}) {
      const Bytes& source = vmdisk ? vmWhole : whole;
      const std::string cut = dir.file("cut.img");
      ASSERT_TRUE(WriteFileBytes(cut, Head(source, length)));
      // A whole image is loaded first so that there is something to lose: the failed load must
      // leave no buffer, no size and no last action.
      Load(path);
      EXPECT_EQ(Run(ReadImageFileJob, cut), kNoImage) << length;
      EXPECT_FALSE(Job.Image.ImageBuffer) << "a part of an image is no image";
      EXPECT_EQ(Job.Image.ImageSize, 0u);
      EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
      EXPECT_EQ(ProgressCounts().back(), 0);

      // The failed load has dropped the image, and a compare without one would end with
      // ERROR_INVALID_DATA instead of the result tested here.
      Load(path);
      EXPECT_EQ(Run(CompareImageFileJob, cut), kNoImage) << length;
    }
  }
}

TEST_F(ImageJobs, FileThatFailsRecognitionKeepsPreviousImage) {
  const std::string path = MakeFloppy(k360, "raw.img");
  Load(path);
  const Bytes image = ImageBytes();
  const BIOSPARAMETERBLOCK layout = Job.Image.SourceBpb;
  Bytes file = ReadFileBytes(path);
  file[510] = 0;  // no boot signature
  const std::string unsigned_ = dir.file("nosig.img");
  ASSERT_TRUE(WriteFileBytes(unsigned_, file));
  struct Bad {
    const char* what;
    Bytes bytes;
  };
  // The 8-byte files end before offset 510, so they have no signature to pass as raw images
  // either. The oversized header states 80 * 2 * 36 * 512 = 2949120 bytes, beyond the 1720320 of
  // DMF.
  for (const Bad& bad :
       {Bad{"no boot signature", file}, Bad{"zero heads", Bytes{0, 0, 0x50, 0, 0x12, 0, 0, 2}},
        Bad{"zero cylinders", Bytes{0, 2, 0, 0, 0x12, 0, 0, 2}},
        Bad{"zero sectors per track", Bytes{0, 2, 0x50, 0, 0, 0, 0, 2}},
        Bad{"more than the largest medium", Bytes{0, 2, 0x50, 0, 0x24, 0, 0, 2}},
        Bad{"empty", Bytes{}}}) {
    const std::string badPath = dir.file("bad.img");
    ASSERT_TRUE(WriteFileBytes(badPath, bad.bytes));
    EXPECT_EQ(Run(ReadImageFileJob, badPath), kNoImage) << bad.what;
    // Recognition comes before the old buffer is released, so image and layout survive a refused
    // file. LastAction is reset all the same.
    EXPECT_EQ(ImageBytes(), image) << bad.what;
    EXPECT_EQ(Job.Image.SourceBpb, layout);
    EXPECT_EQ(Job.LastAction.load(), ACTION_NONE) << "WRITE stays off";
    EXPECT_EQ(recorder->count(UM_GEOMETRY), 0);
  }
  EXPECT_EQ(Run(ReadImageFileJob, dir.file("missing.img")), (EndPair{0, ERROR_FILE_NOT_FOUND}));
  EXPECT_EQ(recorder->messages.size(), 1u);
}

// Layouts the engine does not support are refused before anything is located by them.
TEST_F(ImageJobs, UnsupportedLayoutIsRefusedAfterRelease) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  const Bytes whole = ReadFileBytes(path);
  struct Change {
    const char* what;
    size_t offset;
    std::vector<BYTE> bytes;
  };
  // Values are little-endian. 0x1000 = 4096 root entries of 32 bytes take 256 sectors, where a
  // cylinder has 36; 0x0A00 = 2560 total sectors stand against the 2880 in the file.
  for (const Change& c :
       {Change{"3 sectors per cluster", 13, {3}},
        Change{"root directory past the first cylinder", 17, {0x00, 0x10}},
        Change{"no FAT", 16, {0}}, Change{"total sectors short of the file", 19, {0x00, 0x0A}},
        Change{"heads of the boot sector", 26, {1}},
        Change{"sectors per track of the boot sector", 24, {15, 0}}}) {
    // Loaded anew for each case, because a refusal at this stage comes after the header was
    // accepted and the old image released.
    Load(path);
    Bytes file = whole;
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + c.offset);
    // Stated as VMDISK, so that the header keeps the file's geometry whatever the boot sector.
    const std::array<BYTE, 8> header{0, 2, 0x50, 0, 0x12, 0, 0, 2};
    Bytes vm(header.size() + file.size());
    std::copy(header.begin(), header.end(), vm.begin());
    std::copy(file.begin(), file.end(), vm.begin() + header.size());
    const std::string bad = dir.file("bad.img");
    ASSERT_TRUE(WriteFileBytes(bad, vm));
    EXPECT_EQ(Run(ReadImageFileJob, bad), kNoImage) << c.what;
    EXPECT_FALSE(Job.Image.ImageBuffer) << c.what;
    EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
    EXPECT_EQ(Labels().size(), 0u) << "no label is looked for by a refused layout";
  }
}

TEST_F(ImageJobs, StoppedLoadLeavesNoImage) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  PostsBeforeStop.store(6);  // geometry, progress 0, the empty label, blocks 1 to 3
  WinSetQueueWakeHook(StopAfterPosts, nullptr);
  EXPECT_EQ(Run(ReadImageFileJob, path), kStopped);
  EXPECT_EQ(ProgressCounts(), (std::vector<int>{0, 3, 7, 10, 0}));
  // The buffer is partly filled when the stop arrives, so it is given up just as after a short
  // file.
  EXPECT_FALSE(Job.Image.ImageBuffer);
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
}

// A name that fills the whole buffer has lost its end: it is refused, never cut or overrun.
TEST_F(ImageJobs, NameWithoutEndIsRefused) {
  Load(MakeFloppy(k360, "raw.img"));
  for (const PFNTHREAD job : {ReadImageFileJob, WriteImageFileJob, CompareImageFileJob}) {
    // Run is bypassed in this loop, and with it the fresh recording, so the old messages are
    // cleared by hand.
    recorder->messages.clear();
    // Leaves no terminating zero in the array. The job is started through the recorder, since Run
    // takes a path and would set the name itself.
    std::memset(Job.Settings.ImageFileName, 'a', sizeof Job.Settings.ImageFileName);
    ASSERT_TRUE(recorder->RunJob(job));
    EXPECT_EQ((EndPair{recorder->endKind(), recorder->endCode()}),
              (EndPair{0, ERROR_BUFFER_OVERFLOW}));
  }
  EXPECT_TRUE(Job.Image.ImageBuffer) << "the image is kept";
}

TEST_F(ImageJobs, SaveAndCompareNeedAnImage) {
  const std::string path = MakeFloppy(k360, "raw.img");
  // Nothing has been loaded: MakeFloppy only creates the file, so both jobs find no image in the
  // Job record.
  EXPECT_EQ(Run(WriteImageFileJob, dir.file("x.img")), (EndPair{0, ERROR_INVALID_DATA}));
  EXPECT_EQ(Run(CompareImageFileJob, path), (EndPair{0, ERROR_INVALID_DATA}));
  EXPECT_TRUE(Leftovers().empty());
}

// A file in use by another open (a compare, another program's save) is not replaced under it.
TEST_F(ImageJobs, SaveOverFileInUseIsASharingViolation) {
  Load(MakeFloppy(k360, "source.img"));
  const std::string target = dir.file("busy.img");
  const Bytes old(1000, 0x42);
  ASSERT_TRUE(WriteFileBytes(target, old));
  HFILE busy = 0;
  USHORT action = 0;
  // The handle only reads, but OPEN_SHARE_DENYWRITE bars others from opening the file for writing.
  // It has to stay open until the save has ended.
  ASSERT_EQ(DosOpen(target.c_str(), &busy, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, 0),
            NO_ERROR);
  EXPECT_EQ(Run(WriteImageFileJob, target), (EndPair{0, ERROR_SHARING_VIOLATION}));
  DosClose(busy);
  EXPECT_EQ(ReadFileBytes(target), old);
  EXPECT_TRUE(Leftovers().empty());
}

// A pipe cannot be replaced; it is written in place and stays a pipe.
TEST_F(ImageJobs, SaveToPipeWritesThrough) {
  Load(MakeFloppy(k360, "source.img"));
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Bytes received;
  // Opening a pipe blocks until its other end is opened too, so the reader needs a thread of its
  // own while the job writes.
  std::thread reader([&] {
    FILE* in = std::fopen(fifo.c_str(), "rb");
    if (!in) return;
    BYTE chunk[4096];
    // fread returns 0 once the writing end is closed, which ends the loop; a short last chunk is
    // still added with its n bytes.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
      received.insert(received.end(), chunk, chunk + n);
    std::fclose(in);
  });
  Job.Settings.ImageMode.store(IMAGE_MODE_RAW);
  const EndPair end = Run(WriteImageFileJob, fifo);
  // A save that never opened the pipe would leave the reader in its open for good.
  const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  // With O_NONBLOCK the open fails when no reader is left, as after a finished save. If the reader
  // still waits, the open succeeds and the close gives it its end of file.
  if (unblock >= 0) ::close(unblock);
  // Joined before the checks: the thread fills received, and an ASSERT that returned while the
  // thread was still joinable would terminate the program.
  reader.join();
  EXPECT_EQ(end, kSuccess);
  EXPECT_EQ(received, ImageBytes());
  struct stat status {};
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(ImageJobs, AllocationFailures) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  Load(MakeFloppy(k360, "small.img"));
  // The 1474560 bytes of the new image exceed the limit; the 360K image was loaded before it was
  // set. A limit of 0 lifts it again, as the next load shows.
  PlatformSetAllocationLimit(1000000);
  EXPECT_EQ(Run(ReadImageFileJob, path), (EndPair{0, ERROR_NOT_ENOUGH_MEMORY}));
  EXPECT_FALSE(Job.Image.ImageBuffer) << "the previous image was released first";
  EXPECT_EQ(Job.LastAction.load(), ACTION_NONE);
  PlatformSetAllocationLimit(0);
  Load(path);
  // The image is already loaded, so what fails here is the buffer the compare needs for itself.
  // The single count 0 below is its closing progress.
  PlatformSetAllocationLimit(32768);
  EXPECT_EQ(Run(CompareImageFileJob, path), (EndPair{0, ERROR_NOT_ENOUGH_MEMORY}));
  PlatformSetAllocationLimit(0);
  EXPECT_EQ(ProgressCounts(), (std::vector<int>{0}));
}

// After a Fast read the free clusters were never read: the save stores them as a freshly
// formatted diskette holds them.
TEST_F(ImageJobs, SaveAfterFastReadFillsFreeClusters) {
  const std::string path = MakeFloppy(k1440, "raw.img");
  Bytes file = ReadFileBytes(path);
  // Clusters of a 1.44M diskette are one sector long, and this one is empty, so its last 512
  // bytes, from 1474048, are a free cluster. The 0x99 bytes stand for content that must not reach
  // the saved file.
  constexpr size_t kLastCluster = 1474560 - 512;
  std::fill(file.begin() + kLastCluster, file.end(), BYTE{0x99});
  ASSERT_TRUE(WriteFileBytes(path, file));
  Load(path);
  // Set by hand, as a load from a file leaves the flag at 0. The save has to write 0xF6 over the
  // marks and clear the flag again.
  Job.Image.FastReadImage.store(1);
  Job.Settings.ImageMode.store(IMAGE_MODE_RAW);
  ASSERT_EQ(Run(WriteImageFileJob, dir.file("saved.img")), kSuccess);
  const Bytes saved = ReadFileBytes(dir.file("saved.img"));
  EXPECT_EQ(Job.Image.FastReadImage.load(), 0);
  EXPECT_TRUE(
      std::all_of(saved.begin() + kLastCluster, saved.end(), [](BYTE b) { return b == 0xF6; }));
  // 33 sectors are the boot sector, 18 sectors of FATs and 14 of root directory.
  EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 33 * 512, file.begin()))
      << "the system area is untouched";
}

// ---- What WRITE and the window see while a job runs ----------------------------------------

namespace {
// Filled by the hook on the posting thread and read by the test after Run has returned.
std::vector<int> ActionAtPosts;
void NoteAction(void*) {
  ActionAtPosts.push_back(Job.LastAction.load());
}
}  // namespace

// The action each post finds: the load announces itself only once its buffer is there, the save
// before its first data, the compare once its buffer is there; failures before that leave it.
TEST_F(ImageJobs, LastActionAtEachPost) {
  const std::string path = MakeFloppy(k360, "raw.img");
  Load(path);
  const std::string saved = dir.file("saved.img");
  const std::string other = MakeFloppy(k720, "other.img");
  struct Step {
    PFNTHREAD job;
    std::string file;
    // Chosen to differ from what the job would store, so that the moment of the change shows in
    // seen.
    int before;
    std::vector<int> seen;  // geometry, first progress, ..., end report
  };
  constexpr int N = ACTION_NONE, R = ACTION_READ, W = ACTION_WRITE, C = ACTION_COMPARE;
  // 360K goes in five blocks. The load posts geometry, count 0, the empty label, five counts,
  // closing progress and end report, ten in all; save and compare post eight. Order matters, as
  // the third step compares the file saved by the second. The 720K file leaves the action as it
  // was, while loading a missing file resets it to ACTION_NONE.
  for (const Step& s : {Step{ReadImageFileJob, path, C, {C, R, R, R, R, R, R, R, R, R}},
                        Step{WriteImageFileJob, saved, R, {R, W, W, W, W, W, W, W}},
                        Step{CompareImageFileJob, saved, R, {R, C, C, C, C, C, C, C}},
                        Step{CompareImageFileJob, other, W, {W, W}},
                        Step{ReadImageFileJob, other + ".missing", R, {N}}}) {
    Job.LastAction.store(static_cast<USHORT>(s.before));
    ActionAtPosts.clear();
    WinSetQueueWakeHook(NoteAction, nullptr);
    Run(s.job, s.file);
    WinSetQueueWakeHook(nullptr, nullptr);
    EXPECT_EQ(ActionAtPosts, s.seen) << s.file;
  }
}
