// How long a real drive takes: rotation, stepping, head settle and motor start, on a virtual
// clock. Pure arithmetic; the virtual drive feeds it the operations and the idle gaps.
#pragma once

#include <span>

#include "disk/media.h"

// A sector on the track from its ID's sync to its data CRC; the gap after it is the medium's.
inline constexpr double kSectorBodyBytes = 574;

struct TrackTiming {
  double revolutionMicros = 0;
  double microsPerByte = 0;
  double bytesPerRevolution = 0;
  double sectorPitchBytes = 0;  // one sector with its ID, CRCs and the gap after it
  double gapBytes = 0;          // the gap after a sector's data
  USHORT sectors = 0;
};

// The gap a PC format leaves after each sector: 108 bytes on 1.44M, 84 on 1.2M, 80 on 720K and
// 360K.
double SectorGapBytes(Medium medium);

// The track of a medium in a drive: bytes per revolution = rate x revolution time / 8; the first
// sector's ID 146 bytes after the index, then one sector every 574 + gap bytes (682 on a 1.44M
// track, 654 on 360K and 720K, 658 on 1.2M).
TrackTiming TrackTimingOf(const DriveSpec& drive, Medium medium);

// The sectors that pass under the head while it steps one cylinder and settles, less the gap
// after the last sector read: the skew of a format that loses no revolution after a step.
USHORT FormatSkewSectors(const DriveSpec& drive, Medium medium);

class DriveTimer {
 public:
  explicit DriveTimer(const DriveSpec& drive, double startMicros = 0);

  double NowMicros() const { return now_; }
  bool MotorOn() const { return motorOn_; }
  int HeadPosition() const { return head_; }  // physical cylinder

  // Time that passed with no operation (the host's own work, a question to the user). After 3 s
  // the motor stops; the rotation phase is not affected.
  void Idle(double micros);
  // Sectors at places first (from 0) to first + count - 1 of a track of cylinder: seek, wait
  // until the first comes under the head, pass them. Returns the time taken.
  double Transfer(Medium medium, USHORT cylinder, USHORT first, USHORT count);
  // Sectors at the given places of a track (from 0, the index on), in that order: each one is
  // waited for, so a place that has just passed costs most of a revolution. With anyOrder the
  // drive takes them as they come under the head, the first to come first.
  double TransferPlaces(Medium medium, USHORT cylinder, std::span<const USHORT> places,
                        bool anyOrder);
  // Seek, wait for the index, one revolution.
  double Format(Medium medium, USHORT cylinder);
  // Seek only (a redetermination reads cylinder 0, a query reads the system area).
  double Seek(Medium medium, USHORT cylinder);

 private:
  void StartMotor();
  void StepTo(int physicalCylinder);
  double WaitFor(const TrackTiming& track, double byteOffset) const;

  const DriveSpec& drive_;
  double now_ = 0;
  double idle_ = 0;
  bool motorOn_ = false;
  int head_ = 0;
};
