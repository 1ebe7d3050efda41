// What the three diskette jobs share: the image and buffers as spans, the Fast-mode track
// probe, and the life of the second thread.
#pragma once

#include <span>

#include "engine/jobrecord.h"

namespace jobs {

inline constexpr auto kRelaxed = std::memory_order_relaxed;

inline std::span<BYTE> ImageSpan() {
  return {Job.Image.ImageBuffer.data.get(), Job.Image.ImageBuffer.size};
}
inline std::span<BYTE> SystemAreaSpan() {
  return {Job.SystemAreaBuffer.data.get(), Job.SystemAreaBuffer.size};
}
inline std::span<BYTE> TrackBufferSpan() {
  return {Job.TrackBuffer.data.get(), Job.TrackBuffer.size};
}

// The image byte at offset, clamped to the image's end: tracks of a larger target lie past it,
// and their orders then name the end, from which nothing is copied or compared.
inline BYTE* ImageAt(ULONG offset) {
  return Job.Image.begin() + std::min(offset, Job.Image.ImageEnd);
}

// Fast mode: whether the track starting at sector firstIndex of cylinder (sector positions
// counted from the start of the cylinder, possibly reaching into the next one) holds a cluster
// in use or a sector of the system area. Every cluster with a sector on the track is probed, one
// probe per cluster's length. Leaves SectorIndex where the probe stopped.
bool TrackHoldsData(std::span<const BYTE> fat, const BIOSPARAMETERBLOCK& layout, USHORT cylinder,
                    USHORT firstIndex);

// Starts routine as the job's second thread after setting idle (which the thread clears when it
// waits for work). On failure idle is cleared again, so that nobody waits on it.
USHORT StartSecondThread(void (*routine)(), HSEM idle);
// Hands the end order over (the caller has put it in place) by clearing request, then waits
// until the second thread has ended. Does nothing when none was started.
void EndSecondThread(HSEM request);
// The second thread started last (0 when none), so that tests can see it has ended.
TID LastSecondThread();

// The layout of the job's drive, stored and checked: false for a layout the engine must not
// use (the job ends with "Incompatible drive type").
bool LayoutSupported(const BIOSPARAMETERBLOCK& layout);

// Stores serial into the image's boot sector, when it has a serial number field.
void StoreImageSerial(ULONG serial);

// A job's last step: frees the drive for the next job and posts its one end report, the system
// error result when there is one, else (kind, code).
void EndJob(USHORT result, USHORT kind, USHORT code);

// Device-parameter query into record; the job's result.
USHORT GetDeviceParams(BYTE command, BIOSPARAMETERBLOCK* record);

}  // namespace jobs
