/*
 * Carries a test through one job: SetUp empties the shared Job record and the drive map, Insert
 * and LoadImage lay out diskettes and image, and Run plays the job and checks what it left behind.
 * The checks compare two records, the messages the recorder took and the operation lines of the
 * virtual drives, in which "->" marks a failed step. Run clears both before it starts the job, so
 * ExpectEnd, Questions and HeldTheDrive speak of the last job only. The helpers parse the
 * operation lines as text and depend on their exact wording.
 */
#include "engine/jobs/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disk/services.h"
#include "disk/virtualdrive.h"
#include "engine/jobs/jobsupport.h"

Bytes VirtualDiskette::bytes() const {
  return ReadFileBytes(path);
}
void VirtualDiskette::setBytes(const Bytes& bytes) const {
  WriteFileBytes(path, bytes);
}
void VirtualDiskette::setPlan(const std::string& plan) const {
  const std::string file = FaultPlanPath(path);
  // Removing the file keeps an earlier plan for the same path from staying in force.
  if (plan.empty()) {
    std::remove(file.c_str());
    return;
  }
  WriteFileBytes(file, Bytes(plan.begin(), plan.end()));
}
std::vector<std::string> VirtualDiskette::operations() const {
  return VirtualDrive::For(path)->Operations();
}
void VirtualDiskette::clearOperations() const {
  VirtualDrive::For(path)->ClearOperations();
}
double VirtualDiskette::deviceMicros() const {
  return VirtualDrive::For(path)->DeviceTimeMicros();
}

// Counts the lines that begin with prefix, failed operations included.
int CountOps(const std::vector<std::string>& ops, const std::string& prefix) {
  int n = 0;
  for (const auto& op : ops) n += op.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

bool HasOp(const std::vector<std::string>& ops, const std::string& exact) {
  return std::find(ops.begin(), ops.end(), exact) != ops.end();
}

// Reads lines of the form "verb position/length" in bytes. With 9216 bytes per track, "read
// 9216/18432" gives tracks 1 and 2. Failed transfers are left out, and a track moved twice is
// listed twice.
std::vector<int> TracksTransferred(const std::vector<std::string>& ops, const char* verb,
                                   ULONG bytesPerTrack) {
  std::vector<int> tracks;
  const std::string prefix = std::string(verb) + " ";
  for (const auto& op : ops) {
    if (op.rfind(prefix, 0) != 0 || op.find("->") != std::string::npos) continue;
    unsigned long position = 0, length = 0;
    if (std::sscanf(op.c_str() + prefix.size(), "%lu/%lu", &position, &length) != 2) continue;
    for (unsigned long p = position; p < position + length; p += bytesPerTrack) {
      tracks.push_back(int(p / bytesPerTrack));
    }
  }
  return tracks;
}

void ExpectReleasedOps(const std::vector<std::string>& ops) {
  size_t open = ops.size();
  for (size_t i = 0; i < ops.size(); ++i) {
    // Each later open overwrites the index, so only the steps from the last open onwards are
    // judged.
    if (ops[i].rfind("open ", 0) == 0) open = i;
  }
  if (open == ops.size()) return;  // never opened
  if (ops[open].find("->") != std::string::npos) return;
  std::vector<std::string> after(ops.begin() + long(open), ops.end());
  ASSERT_FALSE(after.empty());
  // A step of the release may fail (a drive gone); it was still made.
  for (std::string& op : after) op = op.substr(0, op.find(" -> "));
  EXPECT_EQ(after.back(), "close");
  // First place of a step after the open, or -1. The -1 makes the comparisons below fail by
  // themselves when a release step is missing, as it cannot be greater than the index of the step
  // to be undone.
  auto position = [&](const std::string& op) {
    const auto it = std::find(after.begin(), after.end(), op);
    return it == after.end() ? -1 : int(it - after.begin());
  };
  // The last place counts for a release, since a step may be made several times. A match on the
  // final line gives size - 1.
  auto last = [&](const std::string& op) {
    const auto it = std::find(after.rbegin(), after.rend(), op);
    return it == after.rend() ? -1 : int(after.rend() - it) - 1;
  };
  if (position("lock") >= 0) {
    EXPECT_GT(last("unlock"), last("lock"));
  }
  if (position("setparams 2") >= 0) {
    EXPECT_GT(last("setparams 0"), last("setparams 2"));
    EXPECT_LT(last("setparams 0"), last("unlock"));
  }
  // Together with the block above this fixes the order after a format: redetermine, then setparams
  // 0, then unlock, then close.
  if (position("beginformat") >= 0) {
    EXPECT_GT(last("redetermine"), position("beginformat"));
    EXPECT_LT(last("redetermine"), last("setparams 0"));
  }
}

void JobTest::SetUp() {
  ResetJobRecord();
  // Without the ticker the order of messages is fixed, and ExpectProgressEnded can ask for an
  // exact position. A test that wants the ticker turns it on after this.
  Job.Settings.TickerEnabled.store(0);
  DosSetVerify(0);
  recorder_ = std::make_unique<MessageRecorder>();
  // A question beyond the scripted answers is answered Abort, unless a fixture sets another
  // fallback after this SetUp.
  recorder_->fallback = MBID_ABORT;
  InstallDrives(DriveMap{});
}

void JobTest::TearDown() {
  InstallDrives(DriveMap{});
  recorder_.reset();
  ResetJobRecord();
}

VirtualDiskette JobTest::Insert(char letter, const Bytes& bytes, const std::string& plan) {
  std::string name(1, letter);  // appended: gcc 12 at -O3 misreads a prepend (-Wrestrict)
  // The running number gives each insertion its own file: A0.img, then B1.img, then A2.img. A
  // diskette replaced in its drive can still be read through its earlier VirtualDiskette.
  name += std::to_string(inserted_.size());
  name += ".img";
  // The medium is found from the size alone, so bytes must be exactly as long as a known medium;
  // there is no check before the dereference.
  VirtualDiskette d{dir_.file(name), *MediumOfBytes(ULONG(bytes.size()))};
  d.setBytes(bytes);
  d.setPlan(plan);
  // Starts from the installed map so that a diskette in the other drive stays in.
  DriveMap map = InstalledDrives();
  map.drives[letter - 'A'] = DriveDescription{letter, DeviceKind::kVirtual, d.path, "test"};
  InstallDrives(map);
  inserted_.push_back(d);
  return d;
}

// Nothing compares the size of bytes with medium, so the caller must pass a matching pair.
void JobTest::LoadImage(const Bytes& bytes, Medium medium) {
  DosAllocBlock(ULONG(bytes.size()), &Job.Image.ImageBuffer);
  std::memcpy(Job.Image.ImageBuffer.data.get(), bytes.data(), bytes.size());
  Job.Image.ImageSize = Job.Image.ImageEnd = ULONG(bytes.size());
  BIOSPARAMETERBLOCK bpb = MediumRecordOf(medium);
  bpb.setCylinders(SpecOf(medium).cylinders);
  bpb.setDeviceType(DefaultDriveTypeFor(medium));
  Job.Image.SourceBpb = bpb;
  Job.Image.FastReadImage.store(0);
  Job.LastAction.store(ACTION_READ);
}

// Takes only letters A and B, the two names in the table. True means that the job ended; failed
// checks are recorded in the test but do not change the result, so callers wrap the call in
// ASSERT_TRUE.
bool JobTest::Run(PFNTHREAD job, char letter, std::vector<USHORT> answers) {
  static const char* const kNames[] = {"A:", "B:"};
  Job.Settings.DriveName.store(kNames[letter - 'A']);
  Job.MainWindow.store(recorder_->window());  // a test may have reset the record
  recorder_->messages.clear();
  for (const auto& d : inserted_) d.clearOperations();  // what this job did, nothing older
  recorder_->Script(std::move(answers));
  const bool ticker = Job.Settings.TickerEnabled.load() != 0;
  const bool ended = recorder_->RunJob(job, 30000);
  EXPECT_TRUE(ended) << "the job did not end";
  // A job still running may go on changing the record and the drives, so none of the checks below
  // would mean anything.
  if (!ended) return false;
  EXPECT_EQ(recorder_->count(UM_STATUS, STATUS_END), 1) << "one end report per job";
  // Only the ticker may post after the end report, and then the end of the work (mp2 0).
  size_t end = 0;
  for (size_t i = 0; i < recorder_->messages.size(); ++i) {
    const auto& m = recorder_->messages[i];
    if (m.msg == UM_STATUS && SHORT1FROMMP(m.mp1) == STATUS_END) end = i;
  }
  for (size_t i = end + 1; i < recorder_->messages.size(); ++i) {
    const auto& m = recorder_->messages[i];
    EXPECT_TRUE(m.msg == UM_PROGRESS && SHORT1FROMMP(m.mp2) == 0)
        << "message " << m.msg << " after the end report";
  }
  if (job == ReadDisketteJob || job == WriteDisketteJob || job == CompareDisketteJob) {
    ExpectProgressEnded(end, ticker);
  }
  // These must hold after an error or an abort just as after success: a drive or buffer still held
  // would carry over into the next job.
  EXPECT_EQ(Job.DriveState.load(), 0);
  EXPECT_EQ(Job.DriveSemaphore.cell.load(), 0u);
  EXPECT_EQ(Job.BuffersHeld, 0);
  if (const TID second = jobs::LastSecondThread(); second != 0) {
    EXPECT_EQ(DosWaitThread(second, 0), NO_ERROR) << "the second thread has ended";
  }
  // Covers replaced diskettes as well; one this job did not open has no open line and passes at
  // once.
  for (const auto& d : inserted_) ExpectReleasedOps(d.operations());
  return true;
}

bool JobTest::HeldTheDrive() const {
  bool opened = false;
  for (const auto& d : inserted_) {
    for (const auto& op : d.operations()) {
      // The last open line seen decides, so a failed open followed by a successful one counts as
      // held.
      if (op.rfind("open ", 0) == 0) opened = op.find("->") == std::string::npos;
    }
  }
  return opened;
}

void JobTest::ExpectProgressEnded(size_t end, bool ticker) const {
  const bool opened = HeldTheDrive();
  const auto& messages = recorder_->messages;
  const auto isProgress = [](const RecordedMessage& m) { return m.msg == UM_PROGRESS; };
  if (!opened) {
    // A late tick of the job before may still come in.
    if (!ticker) {
      EXPECT_EQ(std::count_if(messages.begin(), messages.end(), isProgress), 0)
          << "a job that never held the drive posts only its end report";
    }
    return;
  }
  // The job's own post of the end of its work comes right before its end report. The ticker's
  // posts may fall anywhere around it, each with the values it happened to read.
  const USHORT reached = Job.CurrentCylinder.load();
  const auto isEndOfWork = [&](const RecordedMessage& m) {
    return isProgress(m) && SHORT1FROMMP(m.mp1) == reached && SHORT1FROMMP(m.mp2) == 0;
  };
  if (!ticker) {
    // Keeps the index end - 1 below from wrapping round when the end report is the first message.
    ASSERT_GT(end, 0u);
    EXPECT_TRUE(isEndOfWork(messages[end - 1])) << "UM_PROGRESS(" << reached << ", 0) last";
  } else {
    // With the ticker on, one of its posts may stand directly before the end report, so a match
    // anywhere earlier is enough.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.begin() + long(end), isEndOfWork))
        << "UM_PROGRESS(" << reached << ", 0) before the end report";
  }
}

void JobTest::ExpectEnd(int kind, int code) const {
  EXPECT_EQ(recorder_->endKind(), kind);
  EXPECT_EQ(recorder_->endCode(), code);
}

std::vector<USHORT> JobTest::Questions(USHORT statusCode) const {
  std::vector<USHORT> ids;
  for (const auto& m : recorder_->messages) {
    if (m.msg != UM_STATUS || SHORT1FROMMP(m.mp1) != statusCode) continue;
    // Only a question carries a string id, in the upper half of mp2. Other status codes add a 0
    // for each message, so the size of the result still counts them.
    ids.push_back(statusCode == STATUS_QUESTION ? SHORT2FROMMP(m.mp2) : 0);
  }
  return ids;
}

Bytes JobTest::ImageBytes() const {
  const BYTE* p = Job.Image.ImageBuffer.data.get();
  // Without a buffer the result is empty, whatever ImageSize says.
  return p ? Bytes(p, p + Job.Image.ImageSize) : Bytes{};
}
