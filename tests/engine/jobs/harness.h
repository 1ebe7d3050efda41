// The job tests' harness: virtual diskettes in a temporary folder behind A: and B:, whole jobs
// run against them with the message recorder as the main window, and the checks every job must
// pass on every path (one end report, the drive given back, the second thread ended).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/diskettes.h"
#include "engine/jobs/drive.h"
#include "engine/jobs/jobs.h"
#include "support/recorder.h"
#include "support/tools.h"

struct VirtualDiskette {
  std::string path;
  Medium medium;
  Bytes bytes() const;
  void setBytes(const Bytes& bytes) const;
  void setPlan(const std::string& plan) const;
  std::vector<std::string> operations() const;
  void clearOperations() const;
  double deviceMicros() const;
};

// The operations a job gave the drive, in order, with how often each kind came.
int CountOps(const std::vector<std::string>& ops, const std::string& prefix);
bool HasOp(const std::vector<std::string>& ops, const std::string& exact);
// Logical tracks (cylinder * heads + head) that the drive transferred by DosRead or DosWrite.
std::vector<int> TracksTransferred(const std::vector<std::string>& ops, const char* verb,
                                   ULONG bytesPerTrack);
// Every drive step undone in the right order after the last open.
void ExpectReleasedOps(const std::vector<std::string>& ops);

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A diskette in drive letter; plan is the fault plan's text.
  VirtualDiskette Insert(char letter, const Bytes& bytes, const std::string& plan = "");
  // An image in memory as if read from a diskette of medium (Exact).
  void LoadImage(const Bytes& bytes, Medium medium);

  // Runs job on drive letter with the answers given, then checks what every job must leave.
  // The drives' operation records then hold this job's operations only.
  bool Run(PFNTHREAD job, char letter, std::vector<USHORT> answers = {});
  void ExpectEnd(int kind, int code) const;
  // The end of the work posted before the end report by a job that held the drive, and no
  // progress at all from one that never did.
  void ExpectProgressEnded(size_t end, bool ticker) const;
  // Whether the last job's whole-disk open succeeded (by the virtual drives' records).
  virtual bool HeldTheDrive() const;
  std::vector<USHORT> Questions(USHORT statusCode) const;  // their string ids or 0

  Bytes ImageBytes() const;

  TempDir dir_;
  std::unique_ptr<MessageRecorder> recorder_;
  std::vector<VirtualDiskette> inserted_;
};
