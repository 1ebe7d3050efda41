/*
 * Runs the image jobs against diskette files made by external tools and collects what they report.
 * A case makes a file, and Run puts its name into the shared Job record, runs the job through the
 * recorder and returns how it ended. The other helpers then read the recorded messages, the loaded
 * image or the test directory. The Job record is global, so it is reset before and after each
 * case.
 */
#include "image/fixture.h"

#include <dirent.h>

#include <cstring>

#include "image/replacefile.h"

// Skipping returns only from this function, so a derived SetUp must check IsSkipped before it goes
// on. TearDown still runs, then with no recorder.
void ImageJobTest::SetUp() {
  // Nearly every case starts from a diskette that mkfs.fat makes.
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is missing (dosfstools)";
  ResetJobRecord();
  recorder = std::make_unique<MessageRecorder>();
}

void ImageJobTest::TearDown() {
  WinSetQueueWakeHook(nullptr, nullptr);
  PlatformSetAllocationLimit(0);
  recorder.reset();
  ResetJobRecord();
}

std::string ImageJobTest::MakeFloppy(int kb, const std::string& name, const char* label) {
  if (kb == k1680) return MakeDmf(name, label);
  if (!HaveTool("mkfs.fat")) {
    // ASSERT works only in functions returning void, so the failure is added by hand and an empty
    // path returned.
    ADD_FAILURE() << "mkfs.fat is missing (dosfstools)";
    return {};
  }
  const std::string path = dir.file(name);
  std::vector<std::string> argv{"mkfs.fat", "-C", "-i", "1234ABCD"};
  if (label) {
    argv.push_back("-n");
    argv.push_back(label);
  }
  argv.push_back(path);
  argv.push_back(std::to_string(kb));
  std::string output;
  EXPECT_EQ(RunTool(argv, &output), 0) << output;
  return path;
}

// mkfs.fat has no DMF: its FATs would be 3 sectors, not the 5 DMF diskettes carry.
std::string ImageJobTest::MakeDmf(const std::string& name, const char* label) {
  if (!HaveTool("mformat")) {
    ADD_FAILURE() << "mformat is missing (mtools)";
    return {};
  }
  const std::string path = dir.file(name);
  // 80 tracks, 2 heads and 21 sectors of 512 bytes give 1720320 bytes, which is 1680K.
  std::vector<std::string> argv{"mformat", "-C", "-i", path,   "-t", "80",      "-h",
                                "2",       "-s", "21", "-c",   "4",  "-r",      "1",
                                "-L",      "5",  "-m", "0xF0", "-N", "1234ABCD"};
  if (label) {
    argv.push_back("-v");
    argv.push_back(label);
  }
  argv.push_back("::");
  std::string output;
  EXPECT_EQ(RunTool(argv, &output), 0) << output;
  return path;
}

void ImageJobTest::SetFileName(const std::string& path) {
  // Strictly less leaves room for the terminating null that strcpy writes.
  ASSERT_LT(path.size(), sizeof Job.Settings.ImageFileName);
  std::strcpy(Job.Settings.ImageFileName, path.c_str());
}

EndPair ImageJobTest::Run(PFNTHREAD job, const std::string& path) {
  SetFileName(path);
  // Messages of an earlier run would otherwise be counted with this one.
  recorder->messages.clear();
  EXPECT_TRUE(recorder->RunJob(job));
  return {recorder->endKind(), recorder->endCode()};
}

void ImageJobTest::Load(const std::string& path) {
  ASSERT_EQ(Run(ReadImageFileJob, path), (EndPair{0, 0})) << path;
}

std::vector<int> ImageJobTest::ProgressCounts() const {
  std::vector<int> counts;
  for (const auto& m : recorder->messages)
    if (m.msg == UM_PROGRESS) counts.push_back(SHORT1FROMMP(m.mp1));
  return counts;
}

std::vector<std::string> ImageJobTest::Labels() const {
  std::vector<std::string> labels;
  for (const auto& m : recorder->messages)
    if (m.msg == UM_STATUS && SHORT1FROMMP(m.mp1) == STATUS_LABEL)
      labels.emplace_back(PVOIDFROMMP<const char>(m.mp2));
  return labels;
}

std::vector<std::string> ImageJobTest::Leftovers() const {
  std::vector<std::string> found;
  // A directory that cannot be opened yields an empty list, the same as one without leftovers.
  if (DIR* d = ::opendir(dir.path().c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, kTemporaryPrefix, std::strlen(kTemporaryPrefix)) == 0)
        found.emplace_back(e->d_name);
    ::closedir(d);
  }
  return found;
}

Bytes ImageJobTest::ImageBytes() const {
  // Without a loaded image the buffer is null and the result is empty, so a comparison fails
  // instead of reading through null.
  const BYTE* data = Job.Image.ImageBuffer.data.get();
  return data ? Bytes(data, data + Job.Image.ImageSize) : Bytes{};
}
