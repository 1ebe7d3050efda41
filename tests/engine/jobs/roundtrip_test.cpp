// Round trips judged by tools we did not write: a diskette made by mkfs.fat (mformat for DMF,
// which mkfs.fat cannot lay out) and filled by mtools is read from A:, written to B: (the same
// medium, the other one of its pair, formatted or not),
// and the target must pass fsck.fat -n, give every file back byte for byte to mcopy, and compare
// equal with the image.
#include <random>

#include "engine/jobs/harness.h"

namespace {

struct Trip {
  Medium from, to;
  bool unformattedTarget;
};

std::string Kb(Medium medium) {
  return std::to_string(SpecOf(medium).kilobytes);
}

class RoundTripTest : public JobTest, public ::testing::WithParamInterface<Trip> {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    for (const char* tool : {"mkfs.fat", "mformat", "mcopy", "mmd", "fsck.fat"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }
  // Runs a tool; on failure the test says how to repeat it.
  std::string Tool(const std::vector<std::string>& argv, int expected = 0) {
    std::string output;
    const int rc = RunTool(argv, &output);
    std::string line;
    for (const auto& a : argv) line += a + " ";
    EXPECT_EQ(rc, expected) << "repeat with: " << line << "\n" << output;
    return output;
  }
  // A freshly formatted diskette of medium in a file, as the outside formatters make it.
  void Format(Medium medium, const std::string& path, const char* label = nullptr) {
    if (medium == Medium::k1680K) {
      std::vector<std::string> argv{"mformat", "-C", "-i", path,   "-t", "80",      "-h",
                                    "2",       "-s", "21", "-c",   "4",  "-r",      "1",
                                    "-L",      "5",  "-m", "0xF0", "-N", "1234ABCD"};
      if (label) argv.insert(argv.end(), {"-v", label});
      argv.push_back("::");
      Tool(argv);
      return;
    }
    std::vector<std::string> argv{"mkfs.fat", "-C"};
    if (label) argv.insert(argv.end(), {"-n", label, "-i", "1234ABCD"});
    argv.insert(argv.end(), {path, Kb(medium)});
    Tool(argv);
  }
};

TEST_P(RoundTripTest, OutsideToolsFindTheCopyCleanAndWhole) {
  const Trip trip = GetParam();
  const std::string source = dir_.file("made.img");
  Format(trip.from, source, "ROUNDTRIP");
  Tool({"mmd", "-i", source, "::SUB"});
  // Files of awkward sizes, small enough for the smaller medium of the pair.
  std::mt19937 random(static_cast<unsigned>(SpecOf(trip.from).kilobytes));
  std::vector<std::pair<std::string, Bytes>> files;
  for (int i = 0; i < 6; ++i) {
    Bytes data(size_t(random() % 40000 + (i == 0 ? 0 : 1)));
    for (auto& b : data) b = std::uint8_t(random());
    const std::string name = (i % 2 ? "SUB/" : "") + std::string("F") + std::to_string(i) + ".BIN";
    const std::string local = dir_.file("in" + std::to_string(i));
    WriteFileBytes(local, data);
    Tool({"mcopy", "-i", source, local, "::" + name});
    files.emplace_back(name, data);
  }

  Insert('A', ReadFileBytes(source));
  ASSERT_TRUE(Run(ReadDisketteJob, 'A'));
  ExpectEnd(KIND_SYSTEM, 0);

  const Bytes blank = trip.unformattedTarget ? UnformattedDiskette(trip.to) : Bytes{};
  if (!trip.unformattedTarget) {
    Format(trip.to, dir_.file("blank.img"));
  }
  const auto target =
      Insert('B', trip.unformattedTarget ? blank : ReadFileBytes(dir_.file("blank.img")),
             trip.unformattedTarget ? "unformatted all\n" : "");
  ASSERT_TRUE(Run(WriteDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);

  Tool({"fsck.fat", "-n", target.path});
  for (const auto& [name, data] : files) {
    const std::string out = dir_.file("out");
    std::remove(out.c_str());
    Tool({"mcopy", "-n", "-i", target.path, "::" + name, out});
    EXPECT_EQ(ReadFileBytes(out), data) << name;
  }
  ASSERT_TRUE(Run(CompareDisketteJob, 'B'));
  ExpectEnd(KIND_SYSTEM, 0);
}

std::string TripName(const ::testing::TestParamInfo<Trip>& info) {
  return Kb(info.param.from) + "to" + Kb(info.param.to) +
         (info.param.unformattedTarget ? "Unformatted" : "");
}

INSTANTIATE_TEST_SUITE_P(Media, RoundTripTest,
                         ::testing::Values(Trip{Medium::k360K, Medium::k360K, false},
                                           Trip{Medium::k720K, Medium::k720K, false},
                                           Trip{Medium::k1200K, Medium::k1200K, false},
                                           Trip{Medium::k1440K, Medium::k1440K, false},
                                           Trip{Medium::k1440K, Medium::k1440K, true},
                                           Trip{Medium::k360K, Medium::k720K, false},
                                           Trip{Medium::k720K, Medium::k360K, false},
                                           Trip{Medium::k1200K, Medium::k1440K, false},
                                           Trip{Medium::k1440K, Medium::k1200K, false},
                                           Trip{Medium::k1680K, Medium::k1680K, false},
                                           Trip{Medium::k1680K, Medium::k1680K, true}),
                         TripName);

}  // namespace
