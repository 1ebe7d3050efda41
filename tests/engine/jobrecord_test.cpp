#include <gtest/gtest.h>

#include <atomic>

#include "engine/jobrecord.h"
#include "support/recorder.h"

namespace {

class JobRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetJobRecord(); }
  void TearDown() override { ResetJobRecord(); }
};

// A job that asks many questions in a row and checks each answer it gets is the one stored
// for that question: the answer must be in ReplySlot before the job is released.
std::atomic<int> WrongAnswers{0};
constexpr int kRounds = 2000;
void AskingJob() {
  for (int i = 0; i < kRounds; ++i) {
    USHORT expected = (i % 2) ? MBID_RETRY : MBID_IGNORE;
    if (AskUser(STATUS_QUESTION, MessageRef(KIND_STRING, 25)) != expected) ++WrongAnswers;
  }
  PostEndReport(0, 0);
}

TEST_F(JobRecordTest, EveryAnswerIsStoredBeforeTheJobReadsIt) {
  MessageRecorder recorder;
  std::vector<USHORT> script;
  for (int i = 0; i < kRounds; ++i) script.push_back((i % 2) ? MBID_RETRY : MBID_IGNORE);
  recorder.Script(script);
  WrongAnswers = 0;
  ASSERT_TRUE(recorder.RunJob(AskingJob));
  EXPECT_EQ(WrongAnswers.load(), 0);
  EXPECT_EQ(recorder.count(UM_STATUS, STATUS_QUESTION), kRounds);
}

TEST_F(JobRecordTest, AQuestionNobodyCanReceiveIsDeclinedNotWaitedOn) {
  Job.MainWindow.store(NULLHANDLE);
  EXPECT_EQ(AskUser(STATUS_OVERWRITE, 0), MBID_NO);
  EXPECT_EQ(AskUser(STATUS_QUESTION, MessageRef(KIND_YESNO, 29)), MBID_NO);
  EXPECT_EQ(AskUser(STATUS_QUESTION, MessageRef(KIND_STRING, 26)), MBID_ABORT);
}

void TwoReportsJob() {
  PostEndReport(1, 23);
  PostEndReport(0, 0);
}

TEST_F(JobRecordTest, AJobPostsOneEndReportOnly) {
  MessageRecorder recorder;
  ASSERT_TRUE(recorder.RunJob(TwoReportsJob));
  EXPECT_EQ(recorder.count(UM_STATUS, STATUS_END), 1);
  EXPECT_EQ(recorder.endKind(), 1);
  EXPECT_EQ(recorder.endCode(), 23);
}

void ProgressWithoutTickerJob() {
  Job.CylinderCount.store(80);
  for (USHORT c = 0; c < 80; ++c) {
    Job.CurrentCylinder.store(c);
    PostCylinderProgress();
    // The first cylinders take as long as a drive would, so the ticker gets to post them.
    if (c < 3) DosSleep(30);
  }
  PostFinalProgress();
  PostEndReport(0, 0);
}

TEST_F(JobRecordTest, WithoutTheTickerTheJobPostsEveryCylinderAndAFinalZero) {
  Job.Settings.TickerEnabled.store(0);
  MessageRecorder recorder;
  ASSERT_TRUE(recorder.RunJob(ProgressWithoutTickerJob));
  ASSERT_EQ(recorder.count(UM_PROGRESS), 81);
  const auto& last = recorder.messages[recorder.messages.size() - 2];
  EXPECT_EQ(last.msg, UM_PROGRESS);
  EXPECT_EQ(SHORT1FROMMP(last.mp1), 79);
  EXPECT_EQ(SHORT1FROMMP(last.mp2), 0);
}

TEST_F(JobRecordTest, TheTickerMergesClearsAndPostsNothingBetweenJobs) {
  MessageRecorder recorder;
  ASSERT_EQ(StartProgressTicker(), NO_ERROR);
  EXPECT_EQ(DosLastPriorityRequest().delta, -31);
  // Idle: nothing may arrive.
  DosSleep(50);
  QMSG m;
  EXPECT_FALSE(WinPeekMsg(1, &m, 0, 0, 0, PM_NOREMOVE));

  ASSERT_TRUE(recorder.RunJob(ProgressWithoutTickerJob));  // TickerEnabled is 1: wakes only
  const int posts = recorder.count(UM_PROGRESS);
  EXPECT_GE(posts, 4);   // the three slow cylinders plus the final direct post
  EXPECT_LE(posts, 82);  // never more posts than wakes (80 + 1) plus the direct one
  // After the job nothing more comes.
  recorder.messages.clear();
  DosSleep(50);
  while (WinPeekMsg(1, &m, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(1, &m);
  for (const auto& msg : recorder.messages) EXPECT_EQ(SHORT1FROMMP(msg.mp2), 0);
}

}  // namespace
