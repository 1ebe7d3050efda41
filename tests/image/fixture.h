// What the image tests share: diskette images made by mkfs.fat, the job record set up for an
// image job, and a recording main window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/jobrecord.h"
#include "image/imagejobs.h"
#include "support/recorder.h"
#include "support/tools.h"

using Bytes = std::vector<std::uint8_t>;

struct EndPair {
  int kind;
  int code;
  bool operator==(const EndPair&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const EndPair& e) {
  return out << "(" << e.kind << ", " << e.code << ")";
}

// Sizes in KB of the supported media, as mkfs.fat takes them; 1680 is the DMF diskette, which
// mformat makes.
inline constexpr int k360 = 360, k720 = 720, k1200 = 1200, k1440 = 1440, k1680 = 1680;

class ImageJobTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh diskette image made by mkfs.fat, or by mformat for DMF (fails the test when the
  // tool is missing).
  std::string MakeFloppy(int kb, const std::string& name, const char* label = nullptr);
  std::string MakeDmf(const std::string& name, const char* label);
  void SetFileName(const std::string& path);
  // Runs a job on the job thread with a fresh recording; returns its end report.
  EndPair Run(PFNTHREAD job, const std::string& path);
  // Loads a file and expects success.
  void Load(const std::string& path);
  // The progress counts (mp1 of UM_PROGRESS) in order, and the label texts posted.
  std::vector<int> ProgressCounts() const;
  std::vector<std::string> Labels() const;
  // Temporary files a save left behind in the folder.
  std::vector<std::string> Leftovers() const;
  Bytes ImageBytes() const;

  TempDir dir;
  std::unique_ptr<MessageRecorder> recorder;
};
