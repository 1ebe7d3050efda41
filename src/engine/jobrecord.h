// The one record that the main thread, the job threads and the ticker share, the messages by
// which a job reports, and the question hand-over.
//
// Fields that several threads touch without a lock are atomics with relaxed order: each has one
// writer at a time, and the semaphores give the ordering where it matters.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fatcore/bpb.h"
#include "platform/dos.h"
#include "windowing/pm.h"
#include "windowing/pmtypes.h"  // MBID_*: the answers to a job's questions

// Messages a job posts to the main window.
enum : ULONG {
  UM_STATUS = WM_USER + 0,
  UM_PROGRESS = WM_USER + 1,
  UM_GEOMETRY = WM_USER + 2,
};
// UM_STATUS codes.
enum : USHORT {
  STATUS_END = 0,        // mp2: message reference
  STATUS_OVERWRITE = 1,  // mp2: pointer to VolumeInfo of the target; reply Yes/No
  STATUS_QUESTION = 2,   // mp2: message reference; kind 1 Abort/Retry/Ignore, kind 2 Yes/No
  STATUS_LABEL = 3,      // mp2: pointer to a NUL-terminated label
};
// Message reference kinds.
enum : USHORT { KIND_SYSTEM = 0, KIND_STRING = 1, KIND_YESNO = 2 };
// LastAction string ids.
enum : USHORT {
  ACTION_NONE = 41,
  ACTION_READ = 42,
  ACTION_WRITE = 43,
  ACTION_COMPARE = 44,
  ACTION_COPY = 45
};

constexpr MPARAM MessageRef(USHORT kind, USHORT code) {
  return MPFROM2SHORT(kind, code);
}

inline constexpr int kImageFileNameSize = PATH_MAX;

// Cylinder-loop hand-over to the copy thread. A null source or destination ends the thread.
struct CopyOrderRecord {
  std::atomic<BYTE*> source{nullptr};
  std::atomic<BYTE*> destination{nullptr};
  std::atomic<USHORT> length{0};
};
struct CompareOrderRecord {
  std::atomic<const BYTE*> image{nullptr};
  std::atomic<const BYTE*> slot{nullptr};
  std::atomic<USHORT> length{0};
};

// What a sector routine did on its own with a sector that failed, without asking: the front
// ends learn of the answered questions, but not of these.
enum class SectorNoteKind : USHORT {
  BadClusterUnread,     // already bad: skipped, 0xF6 in the image, freed in the image's FAT
  BadClusterUnwritten,  // already bad on the target: passed over
  SystemAreaUnread,     // the job ends with "Disk not usable"
  SystemAreaUnwritten,  // likewise
};
struct SectorNote {
  USHORT cylinder = 0;
  USHORT sectorIndex = 0;  // within the cylinder, head by head
  SectorNoteKind kind = SectorNoteKind::BadClusterUnread;
  bool onTarget = false;  // placed by TargetBpb (write, compare), else by SourceBpb (read)
};
// More than a job can meet: a pass notes a sector at most once, and a write passes cylinder 0
// twice. Anything beyond is dropped, never waited for.
inline constexpr USHORT kMaxSectorNotes = 6000;

// Written by the job thread alone and taken by the main thread, neither waiting for the other:
// a note is published by the count that follows it.
struct SectorNoteLog {
  SectorNote notes[kMaxSectorNotes];
  std::atomic<USHORT> written{0};
  USHORT taken = 0;  // the taker's own
};

struct JobSettings {
  std::atomic<const char*> DriveName{"A:"};
  char ImageFileName[kImageFileNameSize] = {};
  std::atomic<USHORT> VerifyMode{0};  // 0 None, 1 Standard, 2 Extended
  std::atomic<USHORT> ExactMode{1};   // 1 Exact, 0 Fast
  std::atomic<USHORT> ImageMode{0};   // 0 VMDISK, 1 raw sector image
  std::atomic<USHORT> TickerEnabled{1};
};

struct DiskImage {
  MemoryBlock ImageBuffer;  // every sector in disk order; empty when there is no image
  ULONG ImageSize = 0;
  ULONG ImageEnd = 0;  // first offset past the image; the copy thread never reads beyond it
  BIOSPARAMETERBLOCK SourceBpb;
  std::atomic<USHORT> FastReadImage{0};

  BYTE* begin() { return ImageBuffer.data.get(); }
  BYTE* end() { return begin() + ImageEnd; }
};

struct JobRecord {
  JobSettings Settings;

  // Job control.
  std::atomic<HWND> MainWindow{NULLHANDLE};
  std::atomic<TID> JobThreadId{0};
  std::atomic<USHORT> StopRequested{0};
  std::atomic<USHORT> DriveState{
      0};  // 0 nothing, 1 open, 2 locked, 3 parameters set, 4 format begun
  std::atomic<USHORT> ReplySlot{0};
  RamSemaphore ReplySemaphore;
  RamSemaphore DriveSemaphore;

  // Engine state.
  std::atomic<USHORT> LastAction{ACTION_NONE};
  std::atomic<USHORT> CylinderCount{0};
  std::atomic<USHORT> CurrentCylinder{0};
  USHORT SectorIndex = 0;
  BIOSPARAMETERBLOCK* CurrentBpb = nullptr;
  BIOSPARAMETERBLOCK TargetBpb;
  HFILE DriveHandle = 0;
  USHORT TrackMode = 0;
  USHORT WriteVerify = 0;
  std::atomic<USHORT> FatModified{0};
  // The read job's point after which the image's FAT may be looked at: 1 once the boot sector,
  // FATs and root directory of the diskette are in the image. Until then no Fast decision,
  // sector judgement or probe reads the image's FAT, and a front end names no data sector's
  // owner from it.
  std::atomic<USHORT> ImageFatInPlace{0};
  USHORT BuffersHeld = 0;
  MemoryBlock TrackBuffer;
  MemoryBlock SystemAreaBuffer;
  CopyOrderRecord CopyOrder;
  RamSemaphore CopyRequest;
  RamSemaphore CopyIdle;
  CompareOrderRecord CompareOrder;
  std::atomic<USHORT> CompareEqual{1};
  // Where a compare found its first difference: the logical sector (of the diskette, or of the
  // image file), kNoDifferenceKnown when it did not find one or cannot tell.
  std::atomic<ULONG> FirstDifference{0xFFFFFFFF};
  std::atomic<ULONG> CompareMismatch{0};  // byte of the last order's track that differs
  RamSemaphore CompareRequest;
  RamSemaphore CompareIdle;
  RamSemaphore TickerSemaphore;
  BYTE VolumeInfo[kVolumeInfoSize] = {};
  TRACKLAYOUT TrackLayoutPacket{};
  TRACKFORMAT TrackFormatPacket{};

  DiskImage Image;

  // End reports posted by the running job; a job posts exactly one.
  std::atomic<int> EndReportsPosted{0};

  SectorNoteLog SectorNotes;
};

inline constexpr ULONG kNoDifferenceKnown = 0xFFFFFFFF;

// The one static record.
extern JobRecord Job;

// Puts the record back to its start values (start-up and tests). No job may be running.
void ResetJobRecord();

// A job's question: set ReplySemaphore, post UM_STATUS(code, mp2), wait, return ReplySlot.
USHORT AskUser(USHORT code, MPARAM mp2);
// The main thread's side of a question: store the answer, then release the job.
void AnswerQuestion(USHORT answer);

// Every job's last message. A second report of the same job is dropped (one end message per
// job); PrepareJobStart starts the count anew.
void PostEndReport(USHORT kind, USHORT code);
// Clears StopRequested, the end-report count and the sector notes, and has the disk layer keep
// the job's device problems (deviceproblems.h) for its end; the main window calls it before it
// starts a job.
void PrepareJobStart();
// Main thread, once the end report has come: the device problems the job met (a drive the user
// may not open, a file that is no diskette image), for the front end to show with the report.
std::vector<std::string> TakeEndProblems();

// Job thread: notes the sector at CurrentCylinder, SectorIndex, placed by CurrentBpb.
void NoteSector(SectorNoteKind kind);
// Main thread: the notes written since the last take. Never waits for the job.
std::vector<SectorNote> TakeSectorNotes();

// Progress at the start of a cylinder: wake the ticker, or post UM_PROGRESS when it is off.
void PostCylinderProgress();
// The end of a diskette job's work: CylinderCount 0, a ticker wake, and a direct
// UM_PROGRESS(CurrentCylinder, 0).
void PostFinalProgress();
void PostGeometry(USHORT cylinders, USHORT sectorsPerTrack, ULONG sizeKb);

// The progress ticker thread; StartProgressTicker starts it unless TickerEnabled is 0.
void ProgressTicker();
USHORT StartProgressTicker();
