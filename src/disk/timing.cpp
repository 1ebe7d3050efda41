/*
 * Computes how long diskette operations take by moving a virtual clock forward. TrackTimingOf
 * turns a drive and medium into times and byte distances, and DriveTimer's operations build on it.
 * Each operation first seeks, which starts the motor and steps the head, and then waits for the
 * track to turn. The angle of the diskette is not stored: it follows from the clock, with the
 * index passing at time 0.
 */
#include "disk/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double SectorGapBytes(Medium medium) {
  switch (medium) {
    case Medium::k1440K:
      return 108;
    case Medium::k1680K:
      return 12;  // DMF's format gap: 21 sectors fit only with a narrow one
    case Medium::k1200K:
      return 84;
    case Medium::k720K:
    case Medium::k360K:
      return 80;
  }
  return 80;
}

TrackTiming TrackTimingOf(const DriveSpec& drive, Medium medium) {
  TrackTiming t;
  t.revolutionMicros = drive.revolutionMicros;
  // At 500,000 bits per second a byte takes 8e6 / 500000 = 16 microseconds, so a revolution of
  // 200,000 microseconds holds 12,500 bytes.
  t.microsPerByte = 8e6 / BitsPerSecond(drive, medium);
  t.bytesPerRevolution = drive.revolutionMicros / t.microsPerByte;
  t.sectors = SpecOf(medium).sectorsPerTrack;
  t.gapBytes = SectorGapBytes(medium);
  t.sectorPitchBytes = kSectorBodyBytes + t.gapBytes;
  return t;
}

USHORT FormatSkewSectors(const DriveSpec& drive, Medium medium) {
  const TrackTiming t = TrackTimingOf(drive, medium);
  const double step = StepFactor(drive, medium) * drive.stepMicros + kHeadSettleMicros;
  const double pitch = t.sectorPitchBytes * t.microsPerByte;
  // With 16 microseconds a byte and a 108-byte gap, a step of 18,000 gives (18000 - 1728) / 10912
  // = 1.49, so 2 sectors. The 1e-9 keeps rounding error from pushing an exact quotient up by one.
  const double skew = std::ceil((step - t.gapBytes * t.microsPerByte) / pitch - 1e-9);
  return static_cast<USHORT>(std::clamp(skew, 0.0, double(t.sectors - 1)));
}

// Only a reference to the drive's figures is kept, so the DriveSpec must outlive the timer.
DriveTimer::DriveTimer(const DriveSpec& drive, double startMicros)
    : drive_(drive), now_(startMicros) {}

void DriveTimer::Idle(double micros) {
  // Idle gaps add up over calls until StartMotor clears them; the clock itself does not move.
  idle_ += micros;
  if (idle_ >= kMotorIdleOffMicros) motorOn_ = false;
}

void DriveTimer::StartMotor() {
  idle_ = 0;
  if (motorOn_) return;
  now_ += kMotorStartMicros;
  motorOn_ = true;
}

void DriveTimer::StepTo(int physicalCylinder) {
  if (physicalCylinder == head_) return;
  now_ += std::abs(physicalCylinder - head_) * drive_.stepMicros + kHeadSettleMicros;
  head_ = physicalCylinder;
}

double DriveTimer::WaitFor(const TrackTiming& track, double byteOffset) const {
  const double phase = std::fmod(now_, track.revolutionMicros) / track.microsPerByte;
  double wait = byteOffset - phase;
  // The place has passed, so it comes round again: from byte 1000 to byte 146 of 12,500 is 11,646
  // bytes. The small tolerance stops rounding error from charging a revolution for a place just
  // reached.
  if (wait < -1e-6) wait += track.bytesPerRevolution;
  return wait > 0 ? wait * track.microsPerByte : 0;
}

double DriveTimer::Seek(Medium medium, USHORT cylinder) {
  const double start = now_;
  StartMotor();
  StepTo(cylinder * StepFactor(drive_, medium));
  return now_ - start;
}

double DriveTimer::Transfer(Medium medium, USHORT cylinder, USHORT first, USHORT count) {
  USHORT places[kMaxSectorsPerTrack];
  const USHORT n = std::min<USHORT>(count, kMaxSectorsPerTrack);
  for (USHORT i = 0; i < n; ++i) places[i] = static_cast<USHORT>(first + i);
  if (n == 0) {
    const double start = now_;
    Seek(medium, cylinder);
    return now_ - start;
  }
  return TransferPlaces(medium, cylinder, std::span<const USHORT>(places, n), false);
}

double DriveTimer::TransferPlaces(Medium medium, USHORT cylinder, std::span<const USHORT> places,
                                  bool anyOrder) {
  const double start = now_;
  const TrackTiming track = TrackTimingOf(drive_, medium);
  Seek(medium, cylinder);
  const double body = kSectorBodyBytes * track.microsPerByte;
  const auto offset = [&](USHORT place) {
    return kFirstSectorBytes + place * track.sectorPitchBytes;
  };
  if (anyOrder) {
    // Every sector is taken on its first pass under the head; the last to come ends it.
    double end = 0;
    // The clock stands still in this loop, so every wait counts from the same moment.
    for (USHORT place : places) end = std::max(end, WaitFor(track, offset(place)) + body);
    now_ += end;
    return now_ - start;
  }
  for (USHORT place : places) now_ += WaitFor(track, offset(place)) + body;
  return now_ - start;
}

double DriveTimer::Format(Medium medium, USHORT cylinder) {
  const double start = now_;
  const TrackTiming track = TrackTimingOf(drive_, medium);
  Seek(medium, cylinder);
  now_ += WaitFor(track, 0) + track.revolutionMicros;
  return now_ - start;
}
