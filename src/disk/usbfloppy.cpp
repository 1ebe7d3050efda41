// A USB floppy drive as a diskette device.
//
// The kernel sees such a drive as a removable SCSI disk and knows nothing of tracks or
// formatting, and its idea of the capacity goes stale when a diskette is formatted to another
// one. So every command goes to the drive itself through SG_IO: reads and writes (READ(10),
// WRITE(10), at most one track each, so that an error belongs to its track and the sense data
// says exactly what went wrong), FORMAT UNIT one track at a time, TEST UNIT READY, READ FORMAT
// CAPACITIES for the medium and MODE SENSE for the write-protect tab. The commands go through a
// transport (ufi_transport.h: SG_IO, opened O_EXCL for the jobs, which is the lock). A device
// held read-only because its diskette is write-protected answers 19 to every write.
//
// Data-in commands take what the drive gives: these drives answer the queries with fewer bytes
// than asked for, and the answer's own length fields say what it holds. Any unit attention on a
// transfer (06/28/00 from the drives, 06/3A/00 from QEMU's usb-storage, 06/29/00 after a reset)
// means the diskette may not be the one the medium was determined from: unless its boot sector
// and FAT read back as the handle knows them, the handle refuses every transfer from then on
// (34, or 21 when the drive is empty) until the medium is determined again; a drive gone or
// emptied answers 21 the same way.
#include "disk/usbfloppy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "disk/deviceproblems.h"
#include "disk/drivecaps.h"
#include "disk/media.h"
#include "disk/mediumwatch.h"
#include "disk/realdrive_access.h"
#include "disk/realdrive_codes.h"
#include "disk/ufi_commands.h"
#include "disk/ufi_transport.h"
#include "disk/virtualdrive.h"
#include "fatcore/geometry.h"

namespace {

constexpr size_t kTrackBytes = kMaxSectorsPerTrack * kDeviceSectorBytes;
constexpr unsigned kTransferTimeoutMs = 20000;
constexpr unsigned kFormatTimeoutMs = 60000;
constexpr unsigned kQueryTimeoutMs = 10000;

using Direction = UfiDirection;

class UsbFloppyDevice final : public DiskDevice {
 public:
  UsbFloppyDevice(std::string path, std::unique_ptr<UfiTransport> transport, DeviceAccess access,
                  bool readOnlyOpen)
      : path_(std::move(path)),
        transport_(std::move(transport)),
        access_(access),
        buffer_(kTrackBytes),
        check_(kTrackBytes),
        readOnlyOpen_(readOnlyOpen) {}
  ~UsbFloppyDevice() override { Close(); }

  USHORT Open();

  USHORT Read(ULONG position, std::span<BYTE> data, ULONG* moved) override;
  USHORT Write(ULONG position, std::span<const BYTE> data, bool verify, ULONG* moved) override;
  USHORT ReadMedium(ULONG position, std::span<BYTE> data) override;
  USHORT Lock() override;
  USHORT Unlock() override;
  USHORT GetParams(BYTE command, BIOSPARAMETERBLOCK* record) override;
  USHORT SetParams(BYTE command, const BIOSPARAMETERBLOCK& record) override;
  USHORT BeginFormat() override;
  USHORT FormatTrack(const TRACKFORMAT& packet) override;
  USHORT WriteTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) override;
  USHORT ReadTrack(const TRACKLAYOUT& packet, std::span<BYTE> data) override;
  USHORT VerifyTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) override;
  USHORT RedetermineMedia() override;
  USHORT Close() override;

 private:
  bool WriteDescriptor() const { return access_ == DeviceAccess::kReadWrite && !readOnlyOpen_; }
  const BIOSPARAMETERBLOCK& TransferLayout() const { return record_ ? *record_ : layout_; }
  // One command; 0 or the error its sense data, status or errno tells. *sense receives what
  // the drive said when it said anything. With received, a data-in command may come back short
  // (*received: the bytes it gave); without, a short answer is an error.
  USHORT Command(const UfiCommand& command, Direction direction, BYTE* data, size_t length,
                 IoPass pass, unsigned timeoutMs, std::optional<SenseCode>* sense = nullptr,
                 size_t* received = nullptr);
  // The same, tried again after a unit attention (a diskette just inserted, a reset) and
  // while the drive is becoming ready (up to about 3 s).
  USHORT Settled(const UfiCommand& command, Direction direction, BYTE* data, size_t length,
                 IoPass pass, size_t* received = nullptr);
  // A command that moves or lays down the diskette's data: refused once the medium was lost;
  // a changed medium or a vanished drive is remembered.
  USHORT MediumCommand(const UfiCommand& command, Direction direction, BYTE* data, size_t length,
                       IoPass pass, unsigned timeoutMs);
  // Looks at the drive anew: diskette or none, formatted or not, its medium, the tab.
  USHORT Probe();
  // After a unit attention: 0 when the diskette in the drive is proven the one the handle knows
  // (its boot sector and first FAT as read at the probe, with what was written since), else 34,
  // or 21 when there is none.
  USHORT SameDiskette();
  void RememberIdentity(std::span<const BYTE> sectors);
  // What a write or a format did to the sectors the identity is made of.
  void NoteWritten(ULONG position, const BYTE* data, ULONG length);
  USHORT Writable() const;
  USHORT Blocks(IoPass pass, ULONG position, BYTE* data, ULONG length, const BYTE* expected);
  USHORT TrackRuns(IoPass pass, const TRACKLAYOUT& packet, BYTE* data, const BYTE* expected);

  std::string path_;
  std::unique_ptr<UfiTransport> transport_;
  DeviceAccess access_;
  AlignedBuffer buffer_;
  AlignedBuffer check_;  // the identity read back beside a transfer's own buffer
  bool readOnlyOpen_ = false;
  USHORT lost_ = NO_ERROR;  // 34 the medium changed, 21 the drive or diskette gone
  bool writeProtected_ = false;
  bool formatBegun_ = false;
  bool layoutKnown_ = false;
  bool takes1200K_ = false;  // some drives also read and format 1.2M diskettes
  std::optional<Medium> medium_;
  // The diskette's boot sector and first FAT as they are on it now; empty when unknown (an
  // unformatted diskette, or one of those sectors formatted since).
  std::vector<BYTE> identity_;
  BIOSPARAMETERBLOCK layout_;
  std::optional<BIOSPARAMETERBLOCK> record_;
};

USHORT UsbFloppyDevice::Command(const UfiCommand& command, Direction direction, BYTE* data,
                                size_t length, IoPass pass, unsigned timeoutMs,
                                std::optional<SenseCode>* sense, size_t* received) {
  if (sense != nullptr) sense->reset();
  if (received != nullptr) *received = 0;
  if (!transport_) return ERROR_NOT_READY;
  UfiExchange exchange;
  exchange.command = command;
  exchange.direction = direction;
  exchange.data = data;
  exchange.length = length;
  exchange.timeoutMs = timeoutMs;
  transport_->Exchange(exchange);
  if (exchange.error != 0) return ErrorOfErrno(exchange.error, pass);
  if (exchange.good) {
    const size_t given = length - std::min(exchange.residue, length);
    if (received != nullptr) {
      *received = given;
      return NO_ERROR;
    }
    return given < length && direction == Direction::kIn ? ERROR_SECTOR_NOT_FOUND : NO_ERROR;
  }
  if (exchange.senseLength > 0) {
    const auto code =
        ParseSense(std::span<const BYTE>(exchange.sense.data(), exchange.senseLength));
    if (code) {
      if (sense != nullptr) *sense = code;
      return ErrorOfSense(*code, pass);
    }
  }
  // No sense: the transport failed (the drive gone, a timeout).
  return ErrorOfErrno(exchange.noConnect ? ENODEV : ETIMEDOUT, pass);
}

USHORT UsbFloppyDevice::MediumCommand(const UfiCommand& command, Direction direction, BYTE* data,
                                      size_t length, IoPass pass, unsigned timeoutMs) {
  if (lost_ != NO_ERROR) return lost_;
  USHORT result = NO_ERROR;
  for (int attempt = 0; attempt < 12; ++attempt) {
    std::optional<SenseCode> sense;
    result = Command(command, direction, data, length, pass, timeoutMs, &sense);
    if (!sense) {
      // Without sense data a drive that does not answer at all is gone.
      if (result == ERROR_NOT_READY) lost_ = ERROR_NOT_READY;
      return result;
    }
    if (IsUnitAttention(*sense)) {
      const USHORT same = attempt < 3 ? SameDiskette() : USHORT{ERROR_WRONG_DISK};
      if (same == NO_ERROR) continue;  // the same diskette after a reset: once more
      lost_ = same;
      layoutKnown_ = false;
      return lost_;
    }
    if (sense->key == 0x2 && sense->asc == 0x3A) {
      lost_ = ERROR_NOT_READY;  // the diskette was taken out
      layoutKnown_ = false;
      return lost_;
    }
    if (sense->key != 0x2 || sense->asc != 0x04) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // becoming ready
  }
  return result;
}

USHORT UsbFloppyDevice::Settled(const UfiCommand& command, Direction direction, BYTE* data,
                                size_t length, IoPass pass, size_t* received) {
  USHORT result = NO_ERROR;
  int attentions = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    std::optional<SenseCode> sense;
    result = Command(command, direction, data, length, pass, kQueryTimeoutMs, &sense, received);
    if (!sense) break;
    if (IsUnitAttention(*sense)) {
      if (++attentions > 3) break;
      continue;
    }
    // A diskette just put in spins up for a moment: "becoming ready".
    if (sense->key != 0x2 || sense->asc != 0x04) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return result;
}

USHORT UsbFloppyDevice::SameDiskette() {
  std::optional<SenseCode> sense;
  USHORT ready = NO_ERROR;
  for (int attempt = 0; attempt < 12; ++attempt) {
    ready = Command(UfiTestUnitReady(), Direction::kNone, nullptr, 0, IoPass::kControl,
                    kQueryTimeoutMs, &sense);
    if (!sense) break;
    if (IsUnitAttention(*sense)) continue;
    if (sense->key != 0x2 || sense->asc != 0x04) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // becoming ready
  }
  if (ready == ERROR_NOT_READY && (!sense || sense->asc == 0x3A)) return ERROR_NOT_READY;
  if (ready != NO_ERROR || identity_.empty()) return ERROR_WRONG_DISK;
  const auto blocks = static_cast<USHORT>(identity_.size() / kDeviceSectorBytes);
  USHORT read = ERROR_WRONG_DISK;
  for (int attempt = 0; attempt < 4; ++attempt) {
    read = Command(UfiRead10(0, blocks), Direction::kIn, check_.data(), identity_.size(),
                   IoPass::kRead, kTransferTimeoutMs, &sense);
    if (!sense || !IsUnitAttention(*sense)) break;
  }
  if (read != NO_ERROR) return ERROR_WRONG_DISK;
  return std::memcmp(check_.data(), identity_.data(), identity_.size()) == 0
             ? USHORT{NO_ERROR}
             : USHORT{ERROR_WRONG_DISK};
}

void UsbFloppyDevice::RememberIdentity(std::span<const BYTE> boot) {
  identity_.assign(boot.begin(), boot.end());
  BIOSPARAMETERBLOCK fromBoot;
  std::copy(boot.begin() + 11, boot.begin() + 36, fromBoot.raw.begin());
  if (!UsableLayout(fromBoot) || !medium_) return;
  const ULONG sectors =
      std::min<ULONG>(ULONG{fromBoot.reservedSectors()} + fromBoot.sectorsPerFat(),
                      SpecOf(*medium_).sectorsPerTrack);
  if (sectors <= 1) return;
  if (MediumCommand(UfiRead10(0, static_cast<USHORT>(sectors)), Direction::kIn, check_.data(),
                    sectors * kDeviceSectorBytes, IoPass::kRead, kTransferTimeoutMs) == NO_ERROR) {
    identity_.assign(check_.data(), check_.data() + sectors * kDeviceSectorBytes);
  }
}

void UsbFloppyDevice::NoteWritten(ULONG position, const BYTE* data, ULONG length) {
  if (position >= identity_.size()) return;
  if (data == nullptr) {
    identity_.clear();  // formatted: what the drive filled it with is its own
    return;
  }
  const ULONG overlap = std::min<ULONG>(length, static_cast<ULONG>(identity_.size()) - position);
  std::memcpy(identity_.data() + position, data, overlap);
}

USHORT UsbFloppyDevice::Probe() {
  layoutKnown_ = false;
  medium_.reset();
  identity_.clear();
  USHORT ready = Settled(UfiTestUnitReady(), Direction::kNone, nullptr, 0, IoPass::kControl);
  if (ready == ERROR_NOT_READY) return ERROR_NOT_READY;
  // The capacities: what the diskette is (or that it is unformatted), what the drive formats.
  BYTE* answer = buffer_.data();
  std::memset(answer, 0, 252);
  size_t received = 0;
  if (Settled(UfiReadFormatCapacities(252), Direction::kIn, answer, 252, IoPass::kControl,
              &received) == NO_ERROR) {
    if (const auto capacities = ParseFormatCapacities(std::span<const BYTE>(answer, received))) {
      if (capacities->current.kind == UfiCapacityKind::kNoMedium) return ERROR_NOT_READY;
      if (capacities->current.kind == UfiCapacityKind::kFormatted) {
        medium_ = MediumOfCapacity(capacities->current.blocks, capacities->current.blockLength);
      }
      for (const UfiCapacity& capacity : capacities->formattable) {
        takes1200K_ = takes1200K_ ||
                      MediumOfCapacity(capacity.blocks, capacity.blockLength) == Medium::k1200K;
      }
    }
  }
  // A drive that does not tell its format capacities still tells the medium's.
  if (!medium_ && ready == NO_ERROR) {
    std::memset(answer, 0, 8);
    if (Settled(UfiReadCapacity(), Direction::kIn, answer, 8, IoPass::kControl, &received) ==
        NO_ERROR) {
      if (const auto capacity = ParseReadCapacity(std::span<const BYTE>(answer, received))) {
        medium_ = MediumOfCapacity(capacity->blocks, capacity->blockLength);
      }
    }
  }
  // The tab: MODE SENSE, else what the kernel noted.
  std::memset(answer, 0, 64);
  std::optional<bool> protectedTab;
  if (Settled(UfiModeSense10(0x3F, 64), Direction::kIn, answer, 64, IoPass::kControl, &received) ==
      NO_ERROR) {
    protectedTab = ModeSenseWriteProtected(std::span<const BYTE>(answer, received));
  }
  if (!protectedTab) protectedTab = transport_->KernelReadOnly();
  writeProtected_ = readOnlyOpen_ || protectedTab.value_or(false);

  lost_ = NO_ERROR;  // the medium is determined from the diskette in the drive now
  layout_ = MediumRecordOf(medium_.value_or(Medium::k1440K));
  if (medium_ && ready == NO_ERROR &&
      MediumCommand(UfiRead10(0, 1), Direction::kIn, answer, 512, IoPass::kRead,
                    kTransferTimeoutMs) == NO_ERROR) {
    layoutKnown_ = true;
    const BIOSPARAMETERBLOCK fromBoot = BootSectorBpb(std::span<const BYTE>(answer, 512));
    RememberIdentity(std::span<const BYTE>(answer, kDeviceSectorBytes));
    const MediumSpec& figures = SpecOf(*medium_);
    if (UsableLayout(fromBoot) && fromBoot.sectorsPerTrack() == figures.sectorsPerTrack &&
        fromBoot.heads() == figures.heads) {
      layout_ = fromBoot;
    }
  }
  layout_.setCylinders(layout_.mediumCylinders());
  layout_.setDeviceType(DEVTYPE_35_144);
  layout_.setDeviceAttributes(kChangeLineAttribute);
  return NO_ERROR;
}

USHORT UsbFloppyDevice::Open() {
  if (!buffer_.ok() || !check_.ok()) return ERROR_NOT_ENOUGH_MEMORY;
  const USHORT result = Probe();
  if (result != NO_ERROR) Close();
  return result;
}

USHORT UsbFloppyDevice::Close() {
  transport_.reset();
  return NO_ERROR;
}

USHORT UsbFloppyDevice::Writable() const {
  if (access_ != DeviceAccess::kReadWrite) return ERROR_ACCESS_DENIED;
  return writeProtected_ ? ERROR_WRITE_PROTECT : NO_ERROR;
}

USHORT UsbFloppyDevice::Blocks(IoPass pass, ULONG position, BYTE* data, ULONG length,
                               const BYTE* expected) {
  const ULONG trackBytes = TransferLayout().bytesPerTrack();
  if (trackBytes == 0 || trackBytes > kTrackBytes) return ERROR_GEN_FAILURE;
  for (ULONG done = 0; done < length;) {
    const ULONG at = position + done;
    const ULONG chunk = std::min(length - done, trackBytes - at % trackBytes);
    const auto first = at / kDeviceSectorBytes;
    const auto count = static_cast<USHORT>(chunk / kDeviceSectorBytes);
    USHORT result;
    if (pass == IoPass::kWrite) {
      std::memcpy(buffer_.data(), data + done, chunk);
      result = MediumCommand(UfiWrite10(first, count), Direction::kOut, buffer_.data(), chunk, pass,
                             kTransferTimeoutMs);
      if (result == NO_ERROR) NoteWritten(at, data + done, chunk);
    } else {
      result = MediumCommand(UfiRead10(first, count), Direction::kIn, buffer_.data(), chunk, pass,
                             kTransferTimeoutMs);
      if (result == NO_ERROR && pass == IoPass::kRead)
        std::memcpy(data + done, buffer_.data(), chunk);
      if (result == NO_ERROR && expected != nullptr &&
          std::memcmp(buffer_.data(), expected + done, chunk) != 0) {
        result = ERROR_CRC;
      }
    }
    if (result == ERROR_WRITE_PROTECT) writeProtected_ = true;
    if (result != NO_ERROR) return result;
    done += chunk;
  }
  return NO_ERROR;
}

USHORT UsbFloppyDevice::Read(ULONG position, std::span<BYTE> data, ULONG* moved) {
  *moved = 0;
  if (position % 512 != 0 || data.size() % 512 != 0) return ERROR_INVALID_PARAMETER;
  const ULONG total = LayoutSectors(TransferLayout()) * kDeviceSectorBytes;
  const ULONG length =
      position >= total ? 0 : std::min<ULONG>(static_cast<ULONG>(data.size()), total - position);
  const USHORT result = Blocks(IoPass::kRead, position, data.data(), length, nullptr);
  if (result == NO_ERROR) *moved = length;
  return result;
}

USHORT UsbFloppyDevice::Write(ULONG position, std::span<const BYTE> data, bool verify,
                              ULONG* moved) {
  *moved = 0;
  if (position % 512 != 0 || data.size() % 512 != 0) return ERROR_INVALID_PARAMETER;
  if (lost_ != NO_ERROR) return lost_;  // before the tab: it may be another diskette's
  if (const USHORT refused = Writable()) return refused;
  // A write must fit on the medium whole.
  const ULONG total = LayoutSectors(TransferLayout()) * kDeviceSectorBytes;
  if (ULONG{position} + data.size() > total) return ERROR_SECTOR_NOT_FOUND;
  const auto length = static_cast<ULONG>(data.size());
  // The buffer is only read on this pass.
  BYTE* bytes = const_cast<BYTE*>(data.data());
  USHORT result = Blocks(IoPass::kWrite, position, bytes, length, nullptr);
  if (result == NO_ERROR && verify) {
    result = Blocks(IoPass::kVerify, position, nullptr, length, data.data());
  }
  if (result == NO_ERROR) *moved = length;
  return result;
}

USHORT UsbFloppyDevice::ReadMedium(ULONG position, std::span<BYTE> data) {
  if (position % 512 != 0 || data.size() % 512 != 0) return ERROR_INVALID_PARAMETER;
  if (!layoutKnown_) return ERROR_SECTOR_NOT_FOUND;
  if (position + data.size() > LayoutSectors(layout_) * kDeviceSectorBytes) {
    return ERROR_SECTOR_NOT_FOUND;
  }
  const std::optional<BIOSPARAMETERBLOCK> saved = record_;
  record_.reset();
  const USHORT result =
      Blocks(IoPass::kRead, position, data.data(), static_cast<ULONG>(data.size()), nullptr);
  record_ = saved;
  return result;
}

USHORT UsbFloppyDevice::Lock() {
  // The job's open is already exclusive.
  return NO_ERROR;
}

USHORT UsbFloppyDevice::Unlock() {
  return NO_ERROR;
}

USHORT UsbFloppyDevice::GetParams(BYTE command, BIOSPARAMETERBLOCK* record) {
  if (command == GET_BPB_FROM_MEDIUM) {
    if (!layoutKnown_) {
      if (const USHORT result = Probe()) return result;
    }
    // No boot sector to read: unformatted or unreadable, as on every drive.
    if (!layoutKnown_) return ERROR_SECTOR_NOT_FOUND;
    *record = layout_;
    return NO_ERROR;
  }
  if (command == BUILD_BPB_FROM_MEDIUM) {
    *record = MediumRecordOf(Medium::k1440K);
    record->setCylinders(80);
    record->setDeviceType(DEVTYPE_35_144);
    record->setDeviceAttributes(kChangeLineAttribute);
    return NO_ERROR;
  }
  return ERROR_INVALID_PARAMETER;
}

USHORT UsbFloppyDevice::SetParams(BYTE command, const BIOSPARAMETERBLOCK& record) {
  if (command == USE_THIS_BPB) {
    const DriveCaps caps = DriveCaps::OfUsbDrive(takes1200K_);
    if (const USHORT refused = caps.AnswerToSetParams(record)) {
      if (UsableLayout(record)) {
        std::string offered;
        for (const TrackGeometry& layout : caps.layouts()) {
          offered += (offered.empty() ? "" : ", ") + LayoutName(layout);
        }
        TellDeviceProblem(path_ + ": a USB floppy drive formats only what it offers (" + offered +
                          "), no " + LayoutName(GeometryOf(record)));
      }
      return refused;
    }
    record_ = record;
    formatBegun_ = false;
    return NO_ERROR;
  }
  if (command == BUILD_BPB_FROM_MEDIUM) {
    record_.reset();
    formatBegun_ = false;
    return Probe();
  }
  return ERROR_INVALID_PARAMETER;
}

USHORT UsbFloppyDevice::BeginFormat() {
  if (access_ != DeviceAccess::kReadWrite) return ERROR_ACCESS_DENIED;
  if (const USHORT result = Probe()) return result;
  if (writeProtected_) return ERROR_WRITE_PROTECT;
  formatBegun_ = true;
  return NO_ERROR;
}

USHORT UsbFloppyDevice::FormatTrack(const TRACKFORMAT& packet) {
  if (const USHORT refused = Writable()) return refused;
  if (!formatBegun_ || !record_) return ERROR_BAD_COMMAND;
  const USHORT cylinder = packet.cylinder;
  const USHORT head = packet.head;
  const USHORT sectors = packet.sectors;
  if (sectors != record_->sectorsPerTrack() || head >= record_->heads() ||
      cylinder >= record_->mediumCylinders()) {
    return ERROR_INVALID_PARAMETER;
  }
  // The drive lays down its own IDs, 1 to n, 512 bytes.
  bool seen[kMaxSectorsPerTrack + 1] = {};
  for (USHORT i = 0; i < sectors; ++i) {
    const auto& id = packet.table[i];
    if (id.cylinder != static_cast<BYTE>(cylinder) || id.head != head || id.sizeCode != 2 ||
        id.sector < 1 || id.sector > sectors || seen[id.sector]) {
      return ERROR_INVALID_PARAMETER;
    }
    seen[id.sector] = true;
  }
  auto parameters =
      UfiFormatParameters(static_cast<BYTE>(head), LayoutSectors(*record_), kDeviceSectorBytes);
  std::memcpy(buffer_.data(), parameters.data(), parameters.size());
  const USHORT result =
      MediumCommand(UfiFormatTrack(static_cast<BYTE>(cylinder)), Direction::kOut, buffer_.data(),
                    parameters.size(), IoPass::kFormat, kFormatTimeoutMs);
  const ULONG trackBytes = record_->bytesPerTrack();
  NoteWritten((ULONG{cylinder} * record_->heads() + head) * trackBytes, nullptr, trackBytes);
  if (result != NO_ERROR) return result;
  if ((packet.command & kFormatOnly) != 0) return NO_ERROR;
  return Blocks(IoPass::kVerify, (ULONG{cylinder} * record_->heads() + head) * trackBytes, nullptr,
                trackBytes, nullptr);
}

USHORT UsbFloppyDevice::TrackRuns(IoPass pass, const TRACKLAYOUT& packet, BYTE* data,
                                  const BYTE* expected) {
  ULONG positions[kMaxSectorsPerTrack];
  if (!TrackPositions(TransferLayout(), packet, positions)) return ERROR_INVALID_PARAMETER;
  for (USHORT i = 0; i < packet.sectors;) {
    USHORT run = 1;
    while (i + run < packet.sectors && positions[i + run] == positions[i] + run * 512U) ++run;
    const USHORT result = Blocks(pass, positions[i], data == nullptr ? nullptr : data + i * 512U,
                                 run * 512U, expected == nullptr ? nullptr : expected + i * 512U);
    if (result != NO_ERROR) return result;
    i = static_cast<USHORT>(i + run);
  }
  return NO_ERROR;
}

USHORT UsbFloppyDevice::WriteTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) {
  if (data.size() < size_t{packet.sectors} * 512) return ERROR_INVALID_PARAMETER;
  if (const USHORT refused = Writable()) return refused;
  return TrackRuns(IoPass::kWrite, packet, const_cast<BYTE*>(data.data()), nullptr);
}

USHORT UsbFloppyDevice::ReadTrack(const TRACKLAYOUT& packet, std::span<BYTE> data) {
  if (data.size() < size_t{packet.sectors} * 512) return ERROR_INVALID_PARAMETER;
  const USHORT whole = TrackRuns(IoPass::kRead, packet, data.data(), nullptr);
  if (whole == NO_ERROR || whole == ERROR_INVALID_PARAMETER || whole == ERROR_NOT_READY ||
      lost_ != NO_ERROR) {
    return whole;
  }
  // Every sector on its own: the readable ones reach the buffer, the first bad one answers.
  USHORT first = NO_ERROR;
  TRACKLAYOUT one = packet;
  one.sectors = 1;
  for (USHORT i = 0; i < packet.sectors; ++i) {
    one.firstSector = static_cast<USHORT>(packet.firstSector + i);
    const USHORT result = TrackRuns(IoPass::kRead, one, data.data() + i * 512U, nullptr);
    if (first == NO_ERROR) first = result;
    if (lost_ != NO_ERROR) return lost_;
  }
  return first;
}

USHORT UsbFloppyDevice::VerifyTrack(const TRACKLAYOUT& packet, std::span<const BYTE> data) {
  if (!data.empty() && data.size() < size_t{packet.sectors} * 512) return ERROR_INVALID_PARAMETER;
  return TrackRuns(IoPass::kVerify, packet, nullptr, data.empty() ? nullptr : data.data());
}

USHORT UsbFloppyDevice::RedetermineMedia() {
  return Probe();
}

}  // namespace

USHORT OpenUsbFloppyDevice(const DriveDescription& drive, DeviceAccess access,
                           DeviceHandle* device) {
  std::unique_ptr<UfiTransport> transport;
  bool readOnly = false;
  const UfiTransportOpener opener = CurrentUfiTransportOpener();
  if (const USHORT result = opener(drive.path, access, &transport, &readOnly)) return result;
  auto opened =
      std::make_unique<UsbFloppyDevice>(drive.path, std::move(transport), access, readOnly);
  const USHORT result = opened->Open();
  if (result != NO_ERROR) return result;
  *device = std::move(opened);
  return NO_ERROR;
}

namespace {

// TEST UNIT READY, which moves nothing on a USB floppy drive: "medium not present" is an empty
// drive, a unit attention ("not ready to ready change, medium may have changed") a diskette
// put in, and a drive that answers ready without one since the last Taken has the same diskette.
class UsbFloppyWatch final : public MediumWatch {
 public:
  explicit UsbFloppyWatch(std::string device) : device_(std::move(device)) {}

  USHORT Look(DriveLook* seen) override {
    std::unique_ptr<UfiTransport> transport;
    bool readOnly = false;
    const UfiTransportOpener opener = CurrentUfiTransportOpener();
    if (const USHORT result = opener(device_, DeviceAccess::kQuery, &transport, &readOnly))
      return result;
    // A diskette just put in answers with a unit attention first, then "becoming ready".
    for (int attempt = 0; attempt < 8; ++attempt) {
      UfiExchange exchange;
      exchange.command = UfiTestUnitReady();
      exchange.timeoutMs = 5000;
      transport->Exchange(exchange);
      if (exchange.error != 0 || exchange.noConnect) return ERROR_NOT_READY;
      if (exchange.good) {
        *seen = taken_ && !changedSinceTaken_ ? DriveLook::kSame : DriveLook::kNew;
        return NO_ERROR;
      }
      const auto sense =
          ParseSense(std::span<const BYTE>(exchange.sense.data(), exchange.senseLength));
      if (!sense) return ERROR_NOT_READY;
      if (IsUnitAttention(*sense)) {
        changedSinceTaken_ = true;
        continue;
      }
      if (sense->key == 0x2 && sense->asc == 0x3A) {
        changedSinceTaken_ = true;
        *seen = DriveLook::kEmpty;
        return NO_ERROR;
      }
      if (sense->key != 0x2 || sense->asc != 0x04) return ERROR_NOT_READY;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    *seen = DriveLook::kEmpty;  // still becoming ready: looked at again next time
    return NO_ERROR;
  }

  void Taken() override {
    taken_ = true;
    changedSinceTaken_ = false;
  }

  int LookIntervalMs() const override { return 1000; }

 private:
  std::string device_;
  bool taken_ = false;
  bool changedSinceTaken_ = false;
};

}  // namespace

std::unique_ptr<MediumWatch> WatchUsbFloppy(const std::string& device) {
  return std::make_unique<UsbFloppyWatch>(device);
}
