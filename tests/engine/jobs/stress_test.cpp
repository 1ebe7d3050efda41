// Many jobs one after another with the ticker running, random faults, random answers and STOP
// pressed at random cylinders: every job must end once, give the drive back and end its second
// thread. Run under ThreadSanitizer with the other threaded tests.
#include <random>

#include "engine/jobs/harness.h"

namespace {

class StressTest : public JobTest {};

// Draws up to two faults at sectors 0 to 1439, the whole of a 720K diskette. A fault without
// "times" stays for good, one with it clears after 1 to 3 failures. Write faults, missing
// formatting and write protection are drawn for the target only, since the source is just read.
std::string RandomPlan(std::mt19937& random, bool target) {
  std::string plan;
  const int faults = int(random() % 3);
  for (int i = 0; i < faults; ++i) {
    plan += std::string(target && random() % 2 ? "write-error " : "read-error ") +
            std::to_string(random() % 1440);
    if (random() % 2) plan += " times " + std::to_string(random() % 3 + 1);
    plan += "\n";
  }
  if (target && random() % 6 == 0) plan += "unformatted all\n";
  if (target && random() % 10 == 0) plan += "write-protected\n";
  return plan;
}

TEST_F(StressTest, ManyJobsWithRandomStopsAndAnswersEndClean) {
  // Static, so that a repeated run in the same process does not start a second ticker.
  static bool tickerStarted = false;
  Job.Settings.TickerEnabled.store(1);
  if (!tickerStarted) {
    ASSERT_EQ(StartProgressTicker(), NO_ERROR);
    tickerStarted = true;
  }
  const Medium medium = Medium::k720K;
  Bytes disk = BlankDiskette(medium);
  AddFile(disk, medium, 2, 40, 1);
  AddFile(disk, medium, 300, 30, 2);
  const auto source = Insert('A', disk);
  const auto target = Insert('B', BlankDiskette(medium));
  std::mt19937 random(20261218);
  const USHORT answers[] = {MBID_ABORT, MBID_RETRY, MBID_IGNORE, MBID_YES, MBID_NO};
  const PFNTHREAD jobs[] = {ReadDisketteJob, WriteDisketteJob, CompareDisketteJob};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Writing and comparing need an image, so reading is the only choice until one is held.
    const int which = Job.Image.ImageBuffer ? int(random() % 3) : 0;
    Job.Settings.ExactMode.store(USHORT(random() % 2));
    (which == 0 ? source : target).setPlan(RandomPlan(random, which != 0));
    if (which == 1 && random() % 4 == 0) target.setBytes(BlankDiskette(medium));
    std::vector<USHORT> script;
    for (int i = int(random() % 5); i > 0; --i) script.push_back(answers[random() % 5]);
    // About one round in three stops, at a cylinder from 0 to 79. The -1 of the others matches no
    // message, as SHORT1FROMMP yields an unsigned 16-bit value.
    const int stopAt = random() % 3 == 0 ? int(random() % 80) : -1;
    recorder_->observer = [stopAt](const RecordedMessage& m) {
      if (m.msg == UM_PROGRESS && SHORT1FROMMP(m.mp1) == stopAt) Job.StopRequested.store(1);
    };
    ASSERT_TRUE(Run(jobs[which], which == 0 ? 'A' : 'B', script));
  }
  Job.Settings.TickerEnabled.store(0);
}

}  // namespace
