// How long a real drive takes: rotation, stepping, head settle and motor start, on a virtual
// clock. Pure arithmetic; the virtual drive feeds it the operations and the idle gaps.
#pragma once

#include "platform/disk/media.h"

struct TrackTiming {
  double revolutionMicros = 0;
  double microsPerByte = 0;
  double bytesPerRevolution = 0;
  double sectorPitchBytes = 0;  // one sector with its ID, gaps and CRC
  USHORT sectors = 0;
};

// The track of a medium in a drive: bytes per revolution = rate x revolution time / 8; after the
// first sector's ID at 146 bytes the sectors share the rest of the track but a tail gap of 78
// bytes, in whole bytes (682 on a 1.44M track, 669 on 360K and 720K, 679 on 1.2M).
TrackTiming TrackTimingOf(const DriveSpec& drive, DiskMedium medium);

class DriveTimer {
 public:
  explicit DriveTimer(const DriveSpec& drive, double startMicros = 0);

  double NowMicros() const { return now_; }
  bool MotorOn() const { return motorOn_; }
  int HeadPosition() const { return head_; }  // physical cylinder

  // Time that passed with no operation (the host's own work, a question to the user). After 3 s
  // the motor stops; the rotation phase is not affected.
  void Idle(double micros);
  // Sectors from place first (from 0) to first + count - 1 of a track of cylinder: seek, wait
  // until the first comes under the head, pass them. Returns the time taken.
  double Transfer(DiskMedium medium, USHORT cylinder, USHORT first, USHORT count);
  // Seek, wait for the index, one revolution.
  double Format(DiskMedium medium, USHORT cylinder);
  // Seek only (a redetermination reads cylinder 0, a query reads the system area).
  double Seek(DiskMedium medium, USHORT cylinder);

 private:
  void StartMotor();
  void StepTo(int physicalCylinder);
  void WaitForByte(const TrackTiming& track, double byteOffset);

  const DriveSpec& drive_;
  double now_ = 0;
  double idle_ = 0;
  bool motorOn_ = false;
  int head_ = 0;
};
