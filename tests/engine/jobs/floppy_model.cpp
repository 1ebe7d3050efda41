/*
 * Answers the backend's open, read, write and ioctl calls from one FloppyModel in memory, which
 * the test fills beforehand and inspects afterwards. Reads, writes and both ways of formatting go
 * through CountTransfer before they touch the diskette; it fires the planned change or removal and
 * refuses the transfer while the change flag is set. What passes is then worked out in the
 * geometry in force, which may differ from the diskette's own. Install puts these calls in place
 * of the backend's, and the guard it returns must live as long as they are in use.
 */
#include "engine/jobs/floppy_model.h"

#include <fcntl.h>
#include <linux/fd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disk/floppy_calls.h"
#include "disk/media.h"
#include "disk/realdrive_codes.h"

namespace {

constexpr size_t kSector = 512;

class ModelCalls final : public FloppyCalls {
 public:
  explicit ModelCalls(std::shared_ptr<FloppyModel> model) : m_(std::move(model)) {}
  int Open(const char* path, int flags) override;
  int Close(int) override { return 0; }
  int Ioctl(int fd, unsigned long request, void* argument) override;
  ssize_t Pread(int, void* data, size_t length, off_t offset) override {
    return Transfer(static_cast<BYTE*>(data), length, offset, false);
  }
  ssize_t Pwrite(int, const void* data, size_t length, off_t offset) override {
    return Transfer(const_cast<BYTE*>(static_cast<const BYTE*>(data)), length, offset, true);
  }
  int Fsync(int) override { return 0; }
  unsigned DriveOf(int) override { return 0; }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  // A CMOS code without a device type counts as a 1.44M drive.
  BYTE DeviceType() const { return DeviceTypeOfCmos(m_->cmos).value_or(DEVTYPE_35_144); }
  // What the driver takes the diskette for without a geometry of the user: its own medium when
  // the drive has it (a DMF diskette as 1.44M), else the drive's biggest.
  TrackGeometry Detected() const;
  // A geometry set by FDSETPRM wins over detection until FDCLRPRM, even when it does not fit the
  // diskette.
  TrackGeometry InForce() const { return m_->userGeometry ? m_->set : Detected(); }
  // The events of the plan, once per transfer; false when the transfer fails.
  bool CountTransfer();
  ssize_t Transfer(BYTE* data, size_t length, off_t offset, bool write);
  // The byte offset on the diskette of a sector of the geometry in force, or -1 (not there).
  long Place(ULONG lba) const;
  void LayTrack(unsigned cylinder, unsigned head);
  int RawCommand(floppy_raw_cmd* raw);
  std::shared_ptr<FloppyModel> m_;
};

// A 21-sector diskette is detected with 18 sectors, so the last three sectors of each track stay
// out of reach until FDSETPRM gives the real geometry.
TrackGeometry ModelCalls::Detected() const {
  const TrackGeometry& g = m_->geometry;
  if (g.sectorsPerTrack == 21) return {80, 2, 18};
  const auto medium = MediumOfGeometry(g.sectorsPerTrack, g.heads, g.cylinders);
  const DriveSpec* drive = DriveOfType(DeviceType());
  if (medium && DriveTakes(*drive, *medium)) return g;
  const MediumSpec& biggest = SpecOf(drive->biggestMedium);
  return {biggest.cylinders, biggest.heads, biggest.sectorsPerTrack};
}

// With O_NDELAY the open succeeds even on an empty drive and leaves the change flag set, so
// transfers go on failing. There is one drive, so each open gives the same descriptor and the
// other calls ignore it.
int ModelCalls::Open(const char*, int flags) {
  FloppyModel& m = *m_;
  if ((flags & O_NDELAY) == 0) {
    // An ordinary open: the driver takes note of a change, and wants a readable diskette.
    if (!m.present) return Fail(ENXIO);
    m.changed = false;
  }
  return 100;
}

// The events are compared before the count goes up: with changeAfter 40, transfers 1 to 40 pass
// and the 41st meets the new diskette and fails.
bool ModelCalls::CountTransfer() {
  FloppyModel& m = *m_;
  if (m.changeAfter >= 0 && m.transfers == m.changeAfter) {
    m.disk = m.changeTo;
    m.changed = true;
    m.changeAfter = -1;
  }
  if (m.goneAfter >= 0 && m.transfers == m.goneAfter) {
    m.present = false;
    m.changed = true;
    m.goneAfter = -1;
  }
  // A failed transfer counts too, so retries also move the plan on towards its next event.
  m.transfers++;
  return !m.changed && m.present;
}

// Splits the address by the geometry in force, then finds the byte by the diskette's own. With 18
// sectors in force on a 21-sector diskette, lba 18 is cylinder 0, head 1, sector 0, at byte 21 *
// 512 = 10752. On a 9-sector diskette lba 9 would be the tenth sector of its track and gives -1.
long ModelCalls::Place(ULONG lba) const {
  const TrackGeometry g = InForce();
  const TrackGeometry& d = m_->geometry;
  const ULONG track = lba / g.sectorsPerTrack;
  const ULONG cylinder = track / g.heads, head = track % g.heads;
  const ULONG sector = lba % g.sectorsPerTrack;
  if (cylinder >= d.cylinders || head >= d.heads || sector >= d.sectorsPerTrack) return -1;
  return static_cast<long>(((cylinder * d.heads + head) * d.sectorsPerTrack + sector) * kSector);
}

// Counts as one transfer however many sectors it moves. Offset and length must be whole sectors,
// since the loop copies 512 bytes at a time. A run past the end of the geometry returns a short
// count, and one that starts there returns 0.
ssize_t ModelCalls::Transfer(BYTE* data, size_t length, off_t offset, bool write) {
  FloppyModel& m = *m_;
  if (!CountTransfer()) return Fail(EIO);
  if (write && m.writeProtected) return Fail(EROFS);
  const TrackGeometry g = InForce();
  const ULONG total = ULONG{g.cylinders} * g.heads * g.sectorsPerTrack;
  size_t done = 0;
  for (ULONG lba = static_cast<ULONG>(offset / kSector); done < length && lba < total; ++lba) {
    const long at = Place(lba);
    // One missing sector fails the whole call, though sectors of a write before it are already on
    // the diskette. The size check covers a diskette with fewer bytes than its geometry claims,
    // such as an empty changeTo.
    if (at < 0 || static_cast<size_t>(at) + kSector > m.disk.size()) return Fail(EIO);
    if (write) {
      std::memcpy(m.disk.data() + at, data + done, kSector);
    } else {
      std::memcpy(data + done, m.disk.data() + at, kSector);
    }
    done += kSector;
  }
  return static_cast<ssize_t>(done);
}

void ModelCalls::LayTrack(unsigned cylinder, unsigned head) {
  FloppyModel& m = *m_;
  const TrackGeometry g = InForce();
  if (!(g == m.geometry)) {  // another density or track count: a diskette laid anew
    // The geometry is stored along with the new size, so the next track compares equal and keeps
    // what is already laid, and Place and Detected follow the new layout from here on.
    m.geometry = g;
    m.disk.assign(size_t{g.cylinders} * g.heads * g.sectorsPerTrack * kSector, 0);
  }
  const size_t track = (size_t{cylinder} * g.heads + head) * g.sectorsPerTrack * kSector;
  std::fill_n(m.disk.begin() + static_cast<long>(track), g.sectorsPerTrack * kSector, BYTE{0xF6});
}

int ModelCalls::RawCommand(floppy_raw_cmd* raw) {
  FloppyModel& m = *m_;
  if (!m.rawCommands) return Fail(EOPNOTSUPP);  // a kernel built without them
  // Only the format command, 0x4D with its six command bytes, is played.
  if (raw->cmd[0] != 0x4D || raw->cmd_count != 6) return Fail(EINVAL);
  if (!CountTransfer()) {
    // Unlike Transfer, a change is reported by this flag while the call itself succeeds, so the
    // caller has to look at the flags.
    raw->flags |= FD_RAW_DISK_CHANGE;
    return 0;
  }
  const TrackGeometry g = InForce();
  const unsigned head = (raw->cmd[1] >> 2) & 1;
  // A 40-cylinder diskette in a 1.2M drive is reached by double steps, so physical track 20 is
  // cylinder 10.
  const unsigned cylinder = static_cast<unsigned>(raw->track) >> (m.cmos == 2 && g.cylinders == 40);
  raw->reply_count = 7;
  // Write protection also shows only in the reply: the status bytes carry the error and the ioctl
  // returns 0.
  raw->reply[0] = m.writeProtected ? 0x40 : 0;
  raw->reply[1] = m.writeProtected ? 0x02 : 0;
  if (m.writeProtected) return 0;
  std::string line = "rawformat " + std::to_string(cylinder) + "/" + std::to_string(head) + ":";
  const auto* ids = static_cast<const BYTE*>(raw->data);
  // Each sector has four id bytes, the third being its sector number; the log keeps these in table
  // order so a test can check the interleave. An incomplete last entry is left out.
  for (long i = 0; i + 3 < raw->length; i += 4) line += " " + std::to_string(ids[i + 2]);
  m.log.push_back(line);
  LayTrack(cylinder, head);
  return 0;
}

int ModelCalls::Ioctl(int, unsigned long request, void* argument) {
  FloppyModel& m = *m_;
  switch (request) {
    case FDGETDRVPRM:
      static_cast<floppy_drive_params*>(argument)->cmos = static_cast<signed char>(m.cmos);
      return 0;
    case FDGETPRM: {
      const TrackGeometry g = InForce();
      auto* out = static_cast<floppy_struct*>(argument);
      *out = {};
      out->sect = g.sectorsPerTrack;
      out->head = g.heads;
      out->track = g.cylinders;
      out->size = out->sect * out->head * out->track;
      return 0;
    }
    case FDSETPRM: {
      const auto* in = static_cast<const floppy_struct*>(argument);
      m.set = {static_cast<USHORT>(in->track), static_cast<USHORT>(in->head),
               static_cast<USHORT>(in->sect)};
      m.userGeometry = true;
      return 0;
    }
    case FDCLRPRM:
      m.userGeometry = false;
      return 0;
    case FDPOLLDRVSTAT:
    case FDGETDRVSTAT: {
      auto* out = static_cast<floppy_drive_struct*>(argument);
      *out = {};
      // An empty drive reads as changed and not writable. Asking for the status does not clear the
      // flag; only an ordinary open does.
      if (m.changed || !m.present) out->flags |= FD_DISK_CHANGED;
      if (m.present && !m.writeProtected) out->flags |= FD_DISK_WRITABLE;
      return 0;
    }
    case FDFMTBEG:
      // Not a transfer, so it moves no event on; a pending change is first met by FDFMTTRK.
      return m.present ? 0 : Fail(ENXIO);
    case FDFMTTRK: {
      const auto* track = static_cast<const format_descr*>(argument);
      const TrackGeometry g = InForce();
      // Checked before CountTransfer, so a track out of range does not use up a transfer of the
      // plan.
      if (track->track >= g.cylinders || track->head >= g.heads) return Fail(EINVAL);
      if (!CountTransfer()) return Fail(EIO);
      if (m.writeProtected) return Fail(EROFS);
      m.log.push_back("fmttrk " + std::to_string(track->track) + "/" + std::to_string(track->head));
      LayTrack(track->track, track->head);
      return 0;
    }
    case FDRAWCMD:
      return RawCommand(static_cast<floppy_raw_cmd*>(argument));
    case FDFLUSH:
      return m.flushFails ? Fail(EIO) : 0;
    default:
      return Fail(ENOTTY);
  }
}

}  // namespace

std::shared_ptr<void> FloppyModel::Install(std::shared_ptr<FloppyModel> self) {
  auto calls = std::make_shared<ModelCalls>(std::move(self));
  UseFloppyCalls(calls.get());
  // The guard owns no object: its deleter runs even for a null pointer, and the captured calls
  // keep the model alive until then. Dropping it installs null, not the calls that were there
  // before, so drop one guard before installing the next.
  return std::shared_ptr<void>(nullptr, [calls](void*) { UseFloppyCalls(nullptr); });
}
