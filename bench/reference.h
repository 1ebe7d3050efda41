// The yardsticks of the job benchmark. A reference run makes, on a fresh copy of the same
// diskette in a drive that takes a track's sectors as they come under the head (timing
// any-order), the transfers a job must make, cylinder by cylinder, by plain service calls and
// nothing else: each track may begin at the next sector to come, as the mechanism allows. Its
// device time is the least the drive model allows for that job (least). The floor is one
// revolution for every track moved: each format, each transfer, each read-back.
#pragma once

#include <string>
#include <vector>

#include "engine/jobs/diskettes.h"

enum class JobKind { kRead, kWriteFormatted, kWriteUnformatted, kCompare };

// Logical tracks (cylinder * 2 + head) whose bytes a job must move for a diskette with this
// FAT: all of them in Exact mode; otherwise the tracks of the boot sector, FATs and root (all
// of cylinder 0 when wholeCylinder0: writes lay it out whole, compares read it whole) and every
// track that holds a sector of a cluster in use. DMF's system area ends on the first track.
std::vector<int> TracksToMove(const Bytes& disk, Medium medium, bool exact, bool wholeCylinder0);

struct Yardstick {
  double leastMicros = 0;
  double floorMicros = 0;
};

// Runs the reference for job on the diskette file at path (installed as A:), whose contents
// are those the job would meet, moving tracks; verify: the written tracks are read back (else a
// write to an unformatted target reads each fresh format back, as the job does).
Yardstick RunReference(JobKind job, const std::string& path, Medium medium,
                       const std::vector<int>& tracks, bool verify);
