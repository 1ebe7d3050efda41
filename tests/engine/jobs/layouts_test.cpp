// Every unusual layout that formatters give the four media (1, 2 or 4 sectors per cluster, small
// and large root directories, one FAT or two, FATs that end on head 1, one and two heads), read,
// written and compared in Exact and Fast mode with a sector of a file that fails until it is
// retried, in cylinder 0 or in the data area. The image and the target must be the diskette
// byte for byte, and the question must say that the sector's cluster belongs to a file.
//
// The layouts put data sectors in cylinder 0, where the image's FAT is read: the place where a
// job once judged by a FAT that was not there yet. Labelled threads: ThreadSanitizer runs it.
#include <cstring>
#include <ostream>
#include <tuple>

#include "engine/jobs/harness.h"
#include "engine/jobs/jobsupport.h"
#include "fat/fat12.h"
#include "fatcore/layout_check.h"
#include "support/fat12oracle.h"

namespace {

struct TableLayout {
  const char* name;
  Medium medium;  // the diskette it is laid on
  USHORT cylinders, heads, perTrack;
  BYTE perCluster;
  USHORT rootEntries;
  BYTE fats;
  USHORT reserved;
  BYTE media;
};

const TableLayout kLayouts[] = {
    {"L1440K_standard", Medium::k1440K, 80, 2, 18, 1, 224, 2, 1, 0xF0},
    {"L1440K_4PerCluster_root16", Medium::k1440K, 80, 2, 18, 4, 16, 2, 1, 0xF0},
    {"L1440K_2PerCluster_oneFat_root64", Medium::k1440K, 80, 2, 18, 2, 64, 1, 1, 0xF0},
    {"L1440K_firstFatEndsOnHead1", Medium::k1440K, 80, 2, 18, 1, 16, 2, 12, 0xF0},
    {"L1200K_2PerCluster_root32", Medium::k1200K, 80, 2, 15, 2, 32, 2, 1, 0xF9},
    {"L720K_root16_fatsEndOnHead1", Medium::k720K, 80, 2, 9, 1, 16, 2, 1, 0xF9},
    {"L720K_4PerCluster_oneFat_root32", Medium::k720K, 80, 2, 9, 4, 32, 1, 1, 0xF9},
    {"L360K_1PerCluster_root16", Medium::k360K, 40, 2, 9, 1, 16, 2, 1, 0xFD},
    {"L320K_twoSided8", Medium::k360K, 40, 2, 8, 2, 112, 2, 1, 0xFF},
    {"L180K_oneSided9_root16", Medium::k360K, 40, 1, 9, 1, 16, 2, 1, 0xFC},
    {"L160K_oneSided8", Medium::k360K, 40, 1, 8, 1, 64, 2, 1, 0xFE},
};

// The smallest FAT that holds an entry for every cluster a sector maps to.
USHORT SectorsPerFat(const TableLayout& t) {
  const ULONG total = ULONG{t.cylinders} * t.heads * t.perTrack;
  for (USHORT perFat = 1;; ++perFat) {
    const ULONG system = t.reserved + ULONG{t.fats} * perFat + t.rootEntries / 16u;
    const ULONG lastMapped = (total - 1 - system) / t.perCluster + 2;
    if (((lastMapped + 1) * 3 + 1) / 2 + 1 < ULONG{perFat} * 512) return perFat;
  }
}

BIOSPARAMETERBLOCK RecordOf(const TableLayout& t) {
  BIOSPARAMETERBLOCK bpb;
  bpb.setBytesPerSector(512);
  bpb.setSectorsPerCluster(t.perCluster);
  bpb.setReservedSectors(t.reserved);
  bpb.setFats(t.fats);
  bpb.setRootEntries(t.rootEntries);
  bpb.setTotalSectors(static_cast<USHORT>(t.cylinders * t.heads * t.perTrack));
  bpb.setMediaDescriptor(t.media);
  bpb.setSectorsPerFat(SectorsPerFat(t));
  bpb.setSectorsPerTrack(t.perTrack);
  bpb.setHeads(t.heads);
  return bpb;
}

// A diskette of the layout in logical sector order, and where its parts lie.
struct Diskette {
  BIOSPARAMETERBLOCK bpb;
  Bytes bytes;
  ULONG dataSector = 0;
  ULONG fatSector(int copy) const {
    return bpb.reservedSectors() + ULONG(copy) * bpb.sectorsPerFat();
  }
  ULONG clusterSector(int cluster) const {
    return dataSector + ULONG(cluster - 2) * bpb.sectorsPerCluster();
  }
  int endCluster() const {
    return int((bpb.totalSectors() - dataSector) / bpb.sectorsPerCluster() + 2);
  }
  ULONG sectorsPerCylinder() const { return ULONG{bpb.heads()} * bpb.sectorsPerTrack(); }

  void SetEntry(int cluster, USHORT value) {
    fat12oracle::PutEntry(bytes, fat12oracle::PlanOfBpb(bpb.raw.data()), unsigned(cluster), value);
  }
  void AddFile(const char* name11, int first, int count) {
    const ULONG clusterBytes = ULONG{bpb.sectorsPerCluster()} * 512;
    for (int i = 0; i < count; ++i) {
      const int cluster = first + i;
      SetEntry(cluster, i + 1 == count ? 0xFFF : USHORT(cluster + 1));
      BYTE* data = &bytes[clusterSector(cluster) * 512];
      for (ULONG b = 0; b < clusterBytes; ++b) data[b] = BYTE((b * 7 + ULONG(cluster) * 13) % 251);
    }
    const ULONG root = fatSector(bpb.fats()) * 512;
    for (ULONG entry = root;; entry += 32) {
      if (bytes[entry] != 0) continue;
      std::memcpy(&bytes[entry], name11, 11);
      bytes[entry + 11] = 0x20;
      le::Put16(&bytes[entry + 26], USHORT(first));
      le::Put32(&bytes[entry + 28], ULONG(count) * clusterBytes);
      return;
    }
  }
};

// Formatted and empty: system area zero but for the boot sector and the FATs' first bytes,
// data 0xF6 as a formatter leaves it.
Diskette BlankOf(const TableLayout& t) {
  Diskette d;
  d.bpb = RecordOf(t);
  d.dataSector = FirstDataSector(d.bpb);
  d.bytes.assign(ULONG{d.bpb.totalSectors()} * 512, 0xF6);
  std::fill(d.bytes.begin(), d.bytes.begin() + long(d.dataSector * 512), 0);
  const BYTE jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(&d.bytes[0], jump, 3);
  std::memcpy(&d.bytes[3], "MSDOS5.0", 8);
  std::memcpy(&d.bytes[11], d.bpb.raw.data(), 25);
  d.bytes[38] = 0x29;
  le::Put32(&d.bytes[39], 0x1D15C);
  std::memcpy(&d.bytes[43], "NO NAME    FAT12   ", 19);
  d.bytes[510] = 0x55;
  d.bytes[511] = 0xAA;
  fat12oracle::StartFats(d.bytes, fat12oracle::PlanOf(d.bytes));
  return d;
}

// One file over the rest of cylinder 0 and into cylinder 1, one deep in the data area, free
// tracks between them for Fast mode to pass over.
Diskette SourceOf(const TableLayout& t) {
  Diskette d = BlankOf(t);
  const ULONG spanned = d.sectorsPerCylinder() - d.dataSector + d.bpb.sectorsPerTrack();
  d.AddFile("FIRST   BIN", 2, int(spanned / d.bpb.sectorsPerCluster() + 1));
  d.AddFile("DEEP    BIN", d.endCluster() * 2 / 3, 3);
  return d;
}

enum : USHORT { kClusterInFileRead = 26, kClusterInFileWrite = 28 };

enum class Action { Read, Write, Compare };
enum class Fault { InCylinder0, InDataArea };

// The sector that fails: the first data sector (in cylinder 0, on the track where the system
// area ends), or one of the deep file.
ULONG FailingSector(const Diskette& d, Fault fault) {
  return fault == Fault::InCylinder0 ? d.dataSector : d.clusterSector(d.endCluster() * 2 / 3 + 1);
}

// The fault plan's address of a sector: cylinder/head/sector, as the drive finds it.
std::string AddressOf(const Diskette& d, ULONG sector) {
  const ULONG track = sector / d.bpb.sectorsPerTrack();
  return std::to_string(track / d.bpb.heads()) + "/" + std::to_string(track % d.bpb.heads()) + "/" +
         std::to_string(sector % d.bpb.sectorsPerTrack() + 1);
}

// Where a sector of the layout lies in the file of the medium that holds the diskette: a layout
// of fewer sectors or heads than the medium uses the first sectors of its tracks and head 0.
ULONG OffsetInMediumFile(const Diskette& d, ULONG sector, Medium medium) {
  const MediumSpec& figures = SpecOf(medium);
  const ULONG track = sector / d.bpb.sectorsPerTrack();
  const ULONG cylinder = track / d.bpb.heads(), head = track % d.bpb.heads();
  return ((cylinder * figures.heads + head) * figures.sectorsPerTrack +
          sector % d.bpb.sectorsPerTrack()) *
         512;
}
Bytes MediumFileOf(const Diskette& d, Medium medium) {
  Bytes file(SpecOf(medium).bytes(), 0xF6);
  for (ULONG s = 0; s < d.bpb.totalSectors(); ++s) {
    std::memcpy(&file[OffsetInMediumFile(d, s, medium)], &d.bytes[s * 512], 512);
  }
  return file;
}
Bytes DisketteOf(const Bytes& file, const Diskette& layout, Medium medium) {
  Bytes bytes(layout.bytes.size());
  for (ULONG s = 0; s < layout.bpb.totalSectors(); ++s) {
    std::memcpy(&bytes[s * 512], &file[OffsetInMediumFile(layout, s, medium)], 512);
  }
  return bytes;
}

// The first of the sectors [0, count) where two diskettes differ, or -1.
long FirstDifferentSector(const Bytes& a, const Bytes& b, ULONG count) {
  if (a.size() != b.size()) return -2;
  for (size_t s = 0; s < count && s * 512 < a.size(); ++s) {
    if (std::memcmp(&a[s * 512], &b[s * 512], 512) != 0) return long(s);
  }
  return -1;
}

// A failing case shows its parameters by name.
const char* NameOf(Action action) {
  static const char* const kNames[] = {"Read", "Write", "Compare"};
  return kNames[int(action)];
}
const char* NameOf(Fault fault) {
  return fault == Fault::InCylinder0 ? "BadInCylinder0" : "BadInDataArea";
}
void PrintTo(const TableLayout& layout, std::ostream* os) {
  *os << layout.name;
}
void PrintTo(Action action, std::ostream* os) {
  *os << NameOf(action);
}
void PrintTo(Fault fault, std::ostream* os) {
  *os << NameOf(fault);
}

using Case = std::tuple<TableLayout, Action, bool, Fault>;  // layout, action, exact, fault

class LayoutTable : public JobTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    std::tie(layout_, action_, exact_, fault_) = GetParam();
    source_ = SourceOf(layout_);
    ASSERT_TRUE(IsSupportedLayout(source_.bpb)) << "the table holds supported layouts only";
    failing_ = FailingSector(source_, fault_);
    Job.Settings.ExactMode.store(exact_ ? 1 : 0);
    // Every question is answered Retry; the sector reads or writes the next time.
    recorder_->fallback = MBID_RETRY;
  }

  // The sectors that must agree: all of them, but in Fast mode the few after the last whole
  // cluster belong to nothing and are neither moved nor filled.
  ULONG CheckedSectors() const {
    return exact_ ? source_.bpb.totalSectors() : source_.clusterSector(source_.endCluster());
  }
  long FirstDifference(const Bytes& bytes) const {
    return FirstDifferentSector(bytes, source_.bytes, CheckedSectors());
  }

  // The image as a saved file has it: after a Fast read the clusters not read hold 0xF6.
  Bytes SavedImage() {
    FillUnusedClusters(jobs::ImageSpan(), Job.Image.SourceBpb, Job.Image.FastReadImage);
    return ImageBytes();
  }

  void ReadSource(const std::string& plan) {
    Insert('A', MediumFileOf(source_, layout_.medium), plan);
    ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
    ExpectEnd(KIND_SYSTEM, 0);
    EXPECT_EQ(Job.LastAction.load(), ACTION_READ);
    EXPECT_EQ(FirstDifference(SavedImage()), -1) << "image = diskette";
  }

  // The sector fails the first transfers that reach it: the run it lies in (one or two, by
  // the path the job takes) and then at least once by itself, which is asked.
  std::string FailsFor(const char* what) const {
    return std::string(what) + " " + AddressOf(source_, failing_) + " times 3\n";
  }

  void ExpectAskedOnlyAbout(USHORT question) const {
    const std::vector<USHORT> asked = Questions(STATUS_QUESTION);
    EXPECT_FALSE(asked.empty()) << "the failing sector was asked about";
    for (USHORT id : asked) EXPECT_EQ(id, question) << "Cluster belongs to file.";
  }

  TableLayout layout_{};
  Action action_ = Action::Read;
  bool exact_ = true;
  Fault fault_ = Fault::InCylinder0;
  Diskette source_;
  ULONG failing_ = 0;
};

TEST_P(LayoutTable, ImageAndTargetAreTheDisketteAndTheQuestionNamesAFile) {
  switch (action_) {
    case Action::Read:
      ReadSource(FailsFor("read-error"));
      ExpectAskedOnlyAbout(kClusterInFileRead);
      break;
    case Action::Write: {
      ReadSource("");
      // The target keeps its own serial number: the blank one carries the source's.
      const Diskette blank = BlankOf(layout_);
      const auto target = Insert('B', MediumFileOf(blank, layout_.medium), FailsFor("write-error"));
      ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
      ExpectEnd(KIND_SYSTEM, 0);
      ExpectAskedOnlyAbout(kClusterInFileWrite);
      EXPECT_EQ(FirstDifference(DisketteOf(target.bytes(), source_, layout_.medium)), -1)
          << "target = source";
      break;
    }
    case Action::Compare: {
      ReadSource("");
      Insert('B', MediumFileOf(source_, layout_.medium), FailsFor("read-error"));
      ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
      ExpectEnd(KIND_SYSTEM, 0);
      ExpectAskedOnlyAbout(kClusterInFileRead);
      EXPECT_EQ(FirstDifference(SavedImage()), -1) << "image = diskette";
      break;
    }
  }
}

// The failed sectors of the track on which the system area ends are judged by the FAT just read
// there, not by a guess: a free cluster is asked as unused and filled, a file's as the file's, a
// cluster marked bad is passed over without a question.
class CylinderZeroTest : public JobTest {};

TEST_F(CylinderZeroTest, SectorsNextToTheFatAreJudgedByIt) {
  const TableLayout& layout = kLayouts[1];  // 4 sectors a cluster, data from sector 8, head 0
  Diskette disk = BlankOf(layout);
  ASSERT_EQ(disk.dataSector, 8u);
  disk.AddFile("FILE    BIN", 3, 1);   // sectors 12 to 15; cluster 2 (8 to 11) stays free
  disk.SetEntry(4, kBadClusterEntry);  // sectors 16 to 19
  Insert('A', MediumFileOf(disk, layout.medium), "read-error 9\nread-error 13\nread-error 17\n");
  Job.Settings.ExactMode.store(0);
  recorder_->fallback = MBID_IGNORE;
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);
  EXPECT_EQ(Questions(STATUS_QUESTION), (std::vector<USHORT>{25, kClusterInFileRead}));
  const Bytes image = ImageBytes();
  EXPECT_EQ(Slice(image, 9 * 512, 512), Bytes(512, 0xF6)) << "the free sector, filled";
  EXPECT_EQ(Slice(image, 17 * 512, 512), Bytes(512, 0xF6)) << "the bad cluster's, filled";
  const std::vector<SectorNote> notes = TakeSectorNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, SectorNoteKind::BadClusterUnread);
  EXPECT_EQ(notes[0].sectorIndex, 17);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const auto& [layout, action, exact, fault] = info.param;
  return std::string(layout.name) + "_" + NameOf(action) + (exact ? "_Exact_" : "_Fast_") +
         NameOf(fault);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTable,
    ::testing::Combine(::testing::ValuesIn(kLayouts),
                       ::testing::Values(Action::Read, Action::Write, Action::Compare),
                       ::testing::Bool(), ::testing::Values(Fault::InCylinder0, Fault::InDataArea)),
    CaseName);

}  // namespace
