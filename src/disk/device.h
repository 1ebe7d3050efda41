// The device interface: what stands behind a whole-disk handle of A: or B:. One backend per
// kind of drive (virtual diskettes in files, the Linux floppy driver, USB floppy drives), each
// in its own file; nothing above this header knows which one it talks to.
//
// A DriveDescription is only a description: it names a device and opens nothing. OpenDevice
// turns it into a DeviceHandle, which owns the open device and closes it when destroyed.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "fatcore/bpb.h"
#include "platform/os2types.h"

enum class DeviceKind {
  kVirtual,      // a diskette held in an image file
  kLinuxFloppy,  // /dev/fdN (backend added separately)
  kUsbFloppy,    // /dev/sdX of a USB floppy drive (backend added separately)
};

struct DriveDescription {
  char letter = 0;  // 'A' or 'B'
  DeviceKind kind = DeviceKind::kVirtual;
  std::string path;  // the image file or the device node, absolute
  std::string
      origin;  // where the choice came from, for messages: "--drive", "TRELVAN_DRIVE_A", ...
};

// What an open is for. kQuery reads the medium for a file-system query and never conflicts with
// a lock; kRead and kReadWrite are the whole-disk opens of the jobs.
enum class DeviceAccess { kQuery, kRead, kReadWrite };

inline constexpr ULONG kDeviceSectorBytes = 512;

// The device-attributes bit of the parameters for a drive that tells when a diskette was taken
// out (every drive but the 360K one).
inline constexpr USHORT kChangeLineAttribute = 0x0002;

// Every operation returns 0 or an error number. Common results:
//   19 write-protected, 21 no diskette, 23 CRC error, 27 sector not found (also unformatted),
//   29 write fault, 30 read fault, 31 general failure (request impossible),
//   32 the drive is locked by another opener (or, for a format, held open by one),
//   34 another diskette than the one the medium was determined from, 87 a malformed request.
// Once a transfer found the diskette changed (34) or gone (21), the handle answers so to every
// transfer and format until RedetermineMedia has looked at the diskette in the drive.
class DiskDevice {
 public:
  DiskDevice() = default;
  DiskDevice(const DiskDevice&) = delete;
  DiskDevice& operator=(const DiskDevice&) = delete;
  // Closes the device if Close was not called.
  virtual ~DiskDevice() = default;

  // Transfers at a byte position of the medium, laid out by the parameters in force (the
  // record of SetParams command 2, else the medium's own layout). position and the length are
  // multiples of 512 (else 87). *moved is the bytes moved: the whole length, less only when a
  // read reaches the end of the medium (a write that does not fit fails with 27), 0 on failure.
  // A failure may leave the sectors before the failing one written or the buffer partly
  // filled; the caller's position stays where it was. With verify, written sectors are read
  // back; a sector that does not read back fails the write.
  virtual USHORT Read(ULONG position, std::span<BYTE> data, ULONG* moved) = 0;
  virtual USHORT Write(ULONG position, std::span<const BYTE> data, bool verify, ULONG* moved) = 0;
  // The handle's position changed without a transfer (a seek); for the device's records only.
  virtual void NoteSeek(ULONG /*position*/) {}

  // Reads for a file-system query: by the medium's own layout, whatever parameters are set,
  // without a lock. Short reads are errors.
  virtual USHORT ReadMedium(ULONG position, std::span<BYTE> data) = 0;

  // Lock: no other opener, in this process or another, gets the drive until Unlock or close.
  virtual USHORT Lock() = 0;
  virtual USHORT Unlock() = 0;
  // command: GET_BPB_FROM_MEDIUM (the medium in the drive) or BUILD_BPB_FROM_MEDIUM (the
  // layout recommended for the drive). Both fill the whole 36-byte record. A medium without a
  // readable boot sector (unformatted, or unreadable there) gives 27 on every kind of drive.
  virtual USHORT GetParams(BYTE command, BIOSPARAMETERBLOCK* record) = 0;
  // command: USE_THIS_BPB (transfers follow the record) or BUILD_BPB_FROM_MEDIUM (back to the
  // medium's own layout; the record is not looked at).
  virtual USHORT SetParams(BYTE command, const BIOSPARAMETERBLOCK& record) = 0;
  // Formatting is accepted from here on, for the parameters in force.
  virtual USHORT BeginFormat() = 0;
  virtual USHORT FormatTrack(const TRACKFORMAT& packet) = 0;
  // The sectors packet.table[firstSector .. firstSector + sectors) of one track; data holds
  // their bytes in that order.
  virtual USHORT WriteTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) = 0;
  virtual USHORT ReadTrack(const TRACKLAYOUT& packet, std::span<BYTE> data) = 0;
  // Reads the sectors back; data, when not empty, is what they must hold.
  virtual USHORT VerifyTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) = 0;
  // The medium's layout is determined anew (after a format or a change of diskette); the
  // handle takes the diskette in the drive from then on.
  virtual USHORT RedetermineMedia() = 0;
  // Releases the lock and the device. Later calls do nothing and return 0.
  virtual USHORT Close() = 0;
};

using DeviceHandle = std::unique_ptr<DiskDevice>;

// Opens the device a description names. Fails with 21 when there is no diskette, 32 when
// another opener holds the drive locked (not for kQuery), 20 when the kind has no backend here.
USHORT OpenDevice(const DriveDescription& drive, DeviceAccess access, DeviceHandle* device);
