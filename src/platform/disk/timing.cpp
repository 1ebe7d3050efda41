#include "platform/disk/timing.h"

#include <cmath>
#include <cstdlib>

TrackTiming TrackTimingOf(const DriveSpec& drive, DiskMedium medium) {
  TrackTiming t;
  t.revolutionMicros = drive.revolutionMicros;
  t.microsPerByte = 8e6 / BitsPerSecond(drive, medium);
  t.bytesPerRevolution = drive.revolutionMicros / t.microsPerByte;
  t.sectors = SpecOf(medium).sectorsPerTrack;
  t.sectorPitchBytes =
      std::floor((t.bytesPerRevolution - kFirstSectorBytes - kTrackTailBytes) / t.sectors + 1e-9);
  return t;
}

// Keeps a reference to drive, which must therefore outlive the timer.
DriveTimer::DriveTimer(const DriveSpec& drive, double startMicros)
    : drive_(drive), now_(startMicros) {}

// Calls add up until the next operation clears idle_. The clock itself does not move here.
void DriveTimer::Idle(double micros) {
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

void DriveTimer::WaitForByte(const TrackTiming& track, double byteOffset) {
  const double phase = std::fmod(now_, track.revolutionMicros) / track.microsPerByte;
  double wait = byteOffset - phase;
  if (wait < -1e-6) wait += track.bytesPerRevolution;
  if (wait > 0) now_ += wait * track.microsPerByte;
}

double DriveTimer::Seek(DiskMedium medium, USHORT cylinder) {
  const double start = now_;
  StartMotor();
  StepTo(cylinder * StepFactor(drive_, medium));
  return now_ - start;
}

double DriveTimer::Transfer(DiskMedium medium, USHORT cylinder, USHORT first, USHORT count) {
  const double start = now_;
  const TrackTiming track = TrackTimingOf(drive_, medium);
  Seek(medium, cylinder);
  WaitForByte(track, kFirstSectorBytes + first * track.sectorPitchBytes);
  now_ += count * track.sectorPitchBytes * track.microsPerByte;
  return now_ - start;
}

double DriveTimer::Format(DiskMedium medium, USHORT cylinder) {
  const double start = now_;
  const TrackTiming track = TrackTimingOf(drive_, medium);
  Seek(medium, cylinder);
  WaitForByte(track, 0);
  now_ += track.revolutionMicros;
  return now_ - start;
}
