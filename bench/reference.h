// The yardsticks of the job benchmark. A reference run makes, on a fresh copy of the same
// diskette, exactly the transfers a job must make and in the order it must make them, by plain
// service calls and nothing else; its device time on the drive's model is the least the model
// allows for that job (a). The floor (b) is one revolution for every track moved.
#pragma once

#include <string>
#include <vector>

#include "engine/jobs/diskettes.h"

enum class JobKind { kRead, kWriteFormatted, kWriteUnformatted, kCompare };

// Logical tracks (cylinder * 2 + head) whose bytes a job must move for a diskette with this
// FAT: all of them in Exact mode; otherwise the tracks of the boot sector, FATs and root (all
// of cylinder 0 when wholeCylinder0: writes lay it out whole, compares read it whole) and every
// track that holds a sector of a cluster in use. DMF's system area ends on the first track.
std::vector<int> TracksToMove(const Bytes& disk, DiskMedium medium, bool exact,
                              bool wholeCylinder0);

struct Yardstick {
  double leastMicros = 0;  // (a)
  double floorMicros = 0;  // (b)
};

// Runs the reference for job on the diskette file at path (installed as A:), whose contents
// are those the job would meet, moving tracks.
Yardstick RunReference(JobKind job, const std::string& path, DiskMedium medium,
                       const std::vector<int>& tracks);
