// The copy thread of the read and write jobs: one track at a time between a slot of the track
// buffer and the image.
#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/jobs/jobs.h"
#include "engine/jobs/jobsupport.h"
#include "fat/fat12.h"

namespace {

// Bytes of the image from p to its end, or -1 when p does not point into the image.
long BytesLeftInImage(const BYTE* p) {
  const BYTE* begin = Job.Image.begin();
  if (begin == nullptr) return -1;
  const BYTE* end = begin + Job.Image.ImageEnd;
  const std::less_equal<const BYTE*> le;
  if (!le(begin, p) || !le(p, end)) return -1;
  return static_cast<long>(end - p);
}

void CopyWithinImage(BYTE* source, BYTE* destination, ULONG length) {
  ULONG moved = length;
  // A write's order reads the image, a read's order fills it: neither goes past its end.
  for (const BYTE* inImage :
       {static_cast<const BYTE*>(source), static_cast<const BYTE*>(destination)}) {
    const long left = BytesLeftInImage(inImage);
    if (left >= 0) moved = std::min<ULONG>(moved, static_cast<ULONG>(left));
  }
  std::memcpy(destination, source, moved);
  // The rest of a track past the image's end goes to the target as a formatted track reads.
  if (moved < length && BytesLeftInImage(destination) < 0) {
    std::memset(destination + moved, kFormatFiller, length - moved);
  }
}

}  // namespace

void CopyThread() {
  for (;;) {
    DosSemSet(&Job.CopyRequest);
    DosSemClear(&Job.CopyIdle);
    DosSemWait(&Job.CopyRequest, SEM_INDEFINITE_WAIT);
    BYTE* source = Job.CopyOrder.source.load(jobs::kRelaxed);
    BYTE* destination = Job.CopyOrder.destination.load(jobs::kRelaxed);
    if (source == nullptr || destination == nullptr) return;
    CopyWithinImage(source, destination, Job.CopyOrder.length.load(jobs::kRelaxed));
  }
}
