// The write job's two halves: preparing the target (writeprepare.cpp) and the cylinder loop
// (writeloop.cpp). Internal to the jobs module.
#pragma once

#include "engine/jobrecord.h"

namespace jobs {

struct WriteJob {
  USHORT endKind = KIND_SYSTEM;
  USHORT endCode = 0;
  ULONG bytesPerTrack = 0;
  ULONG bytesPerCylinder = 0;
  ULONG cylinder1Position = 0;  // where the target's cylinder 1 begins in the image
  int slotCount = 0;            // track slots in TrackBuffer, at least two

  void End(USHORT kind, USHORT code) {
    endKind = kind;
    endCode = code;
  }
};

enum class Prepared {
  kReady,    // the target is prepared: on to the cylinder loop
  kCleanUp,  // the job ends through the clean-up (the drive was opened)
  kEndNow,   // the job ends at once: the drive was never opened
};
// Everything before the first track is written.
Prepared PrepareTarget(WriteJob& job);
// The cylinder loop, then the clean-up and the end report.
void WriteCylinders(WriteJob& job);
void CleanUpWrite(WriteJob& job);
void EndWrite(const WriteJob& job);

}  // namespace jobs
