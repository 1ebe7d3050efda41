// Drive access for the diskette jobs: taking the drive, formatting a track, transferring runs of
// sectors with recovery sector by sector, and giving everything back.
//
// Every step that takes hold of the drive is recorded in Job.DriveState while DriveSemaphore is
// set, so that ReleaseDrive (at the end of a job, or from the exit list) undoes exactly the
// steps that were made. All routines run on the job thread, except ReleaseDrive from the exit
// list.
#pragma once

#include "engine/jobrecord.h"

// ReleaseDrive's reason when a job calls it; any other value is an exit-list termination code.
inline constexpr USHORT kReleaseByJob = 256;

// DosOpen modes of the whole-disk opens.
inline constexpr USHORT kOpenDriveRead = OPEN_FLAGS_DASD | OPEN_SHARE_DENYWRITE;  // 0x8020
inline constexpr USHORT kOpenDriveWrite =
    OPEN_FLAGS_DASD | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE;  // 0x8012

// Results of ReadSectors and WriteSectors. They are results, not errors.
enum : USHORT {
  SECTORS_DONE = 0,
  SECTORS_GIVEN_UP = 1,         // the user answered Abort
  SECTORS_WRITE_FAILED = 2,     // DosWrite failed: format and write by track from now on
  SECTORS_WRITE_PROTECTED = 3,  // the medium is write-protected
  SECTORS_NOT_USABLE = 4,       // a sector of the system area failed: "Disk not usable"
  SECTORS_DRIVE_LOST = 5,       // the diskette was changed or the drive is gone: LostDriveError
};

// A transfer failed because the medium is no longer the one the job began with (34) or the
// drive or its diskette is gone (21): nothing more of the job can be trusted, so it ends with
// this error instead of questions about sectors.
bool DriveLostBy(USHORT rc);
// The error of the last SECTORS_DRIVE_LOST.
USHORT LostDriveError();

// Which FAT judges a sector that cannot be transferred: the image's while reading a diskette,
// the system-area buffer's (cylinder 0 as it goes to the target) while writing or comparing.
// The image's FAT judges only once Job.ImageFatInPlace says the read has put it there; before,
// a cluster counts as in use, so that Ignore never fills a file's sector.
enum class JudgingFat { Image, SystemArea };
void JudgeFailedSectorsBy(JudgingFat fat);

// Opens DriveName for whole-disk access (kOpenDriveRead or kOpenDriveWrite) and locks it.
// 0, or the error of DosOpen (nothing held; DriveState stays 0) or of DSK_LOCKDRIVE (the handle is
// held; DriveState 1). On failure DriveSemaphore stays set until the job has run ReleaseDrive
// and cleared it.
USHORT AcquireDrive(USHORT openMode);

// Fills the fixed parts of the track packets for a job's layout: the format packet's command,
// reserved word and sector count, and the layout packet's sector table. False, with nothing
// filled, for a layout the packets cannot describe (no sectors, more than kMaxSectorsPerTrack).
bool PrepareTrackPackets(const BIOSPARAMETERBLOCK& layout);

// Formats one track with the sectors PrepareTrackPackets set up, without the device's read-back
// (kFormatOnly). The sector ids of each cylinder are rotated by the sectors that pass during a
// step and settle, so that a later read goes on from one cylinder to the next without waiting a
// revolution; still a plain PC format. A fault of the medium's sectors is left to the write (or
// ReadBackFormattedTrack), where a bad track shows; any other failure (the drive in use, the
// diskette write-protected, changed or gone) is returned and ends the job.
USHORT FormatTrack(USHORT cylinder, USHORT head);

// Reads a freshly formatted track back (DSK_VERIFYTRACK of all its sectors), for a write that
// reads nothing back itself. False when it fails: the writes to that head of the cylinder are
// then read back as with the verify switch on, so the bad sectors go through the recovery of
// WriteSectors like any failed write. ForgetFormatReadBacks clears that for a new cylinder.
bool ReadBackFormattedTrack(USHORT cylinder, USHORT head);
void ForgetFormatReadBacks();

// With the verify switch on, a whole-track WriteTrackRun normally reads its track back at once.
// Deferred, it does not: the caller reads both heads of the cylinder back by ReadBackTrack once
// both are written, which a device that reads whole cylinders does in one pass. Runs of single
// sectors (the recovery) are still read back at once.
void DeferTrackReadBacks(bool defer);
bool TrackReadBacksDeferred();
// DSK_VERIFYTRACK of a whole track of CurrentBpb's layout against data; the OS/2 result.
USHORT ReadBackTrack(USHORT cylinder, USHORT head, const BYTE* data);

// Writes length bytes as the sectors from SectorIndex on, within one track of CurrentCylinder
// (CurrentBpb's geometry), and reads them back when WriteVerify is 1. Returns the OS/2 result;
// *bytesWritten is length on success, else 0. A run that does not fit on its track is refused
// with ERROR_GEN_FAILURE before any transfer.
USHORT WriteTrackRun(HFILE handle, const BYTE* buffer, USHORT length, USHORT* bytesWritten);

// Reads length bytes (whole sectors) at the handle's position. The run is tried in one call;
// when that fails, sector by sector: a data sector's failure is put to the user (Abort, Retry,
// Ignore; Ignore on a free cluster fills the sector with 0xF6), a sector of a cluster marked bad
// is skipped as 0xF6 and freed in the image's FAT, a system-area sector ends the run with
// SECTORS_NOT_USABLE. A changed or vanished diskette ends the run at once with
// SECTORS_DRIVE_LOST. SectorIndex is left on the sector after the last one handled when the
// routine went sector by sector. The position is after the run on SECTORS_DONE.
USHORT ReadSectors(HFILE handle, BYTE* buffer, USHORT length);

// Writes length bytes (whole sectors): by DosWrite at the handle's position while TrackMode is
// 0, else by track (WriteTrackRun from SectorIndex), with recovery sector by sector in
// TrackMode 1 (Ignore marks the cluster bad in the system-area buffer's FATs).
USHORT WriteSectors(HFILE handle, const BYTE* buffer, USHORT length);

// Frees the job's work buffers and undoes the recorded drive steps from DriveState down:
// REDETERMINEMEDIA, SETDEVICEPARAMS 0, UNLOCKDRIVE, DosClose. reason is kReleaseByJob from a
// job, otherwise the termination code of the exit list: the routine then first lets a drive
// step in progress finish, leaves the buffers alone (a held job may still be using them) and
// hands back to the termination with DosExitList(EXLST_EXIT).
void ReleaseDrive(USHORT reason);
// What the DosClose of the last ReleaseDrive gave: a device that could not flush what was written
// (0 when it closed cleanly or was not open).
USHORT CloseError();

// Puts ReleaseDrive on the process's exit list; the front ends call it at start-up.
USHORT RegisterDriveRelease();
