#include "disk/realdrive_codes.h"

#include <algorithm>
#include <cerrno>

namespace {

bool Reading(IoPass pass) {
  return pass == IoPass::kRead || pass == IoPass::kVerify;
}
bool Writing(IoPass pass) {
  return pass == IoPass::kWrite || pass == IoPass::kFormat;
}

USHORT MediumFault(IoPass pass) {
  if (Reading(pass)) return ERROR_CRC;
  if (Writing(pass)) return ERROR_WRITE_FAULT;
  return ERROR_GEN_FAILURE;
}

USHORT TransportFault(IoPass pass) {
  if (Reading(pass)) return ERROR_READ_FAULT;
  if (Writing(pass)) return ERROR_WRITE_FAULT;
  return ERROR_NOT_READY;
}

USHORT MediumErrorOfSense(const SenseCode& sense, IoPass pass) {
  switch (sense.asc) {
    case 0x10:  // ID CRC
    case 0x11:  // unrecovered read error
      return ERROR_CRC;
    case 0x0C:  // write error
      return ERROR_WRITE_FAULT;
    case 0x12:  // address mark not found for ID field
    case 0x13:  // ... for data field
    case 0x14:  // record not found
    case 0x15:  // positioning error
    case 0x16:  // data synchronisation mark
      return ERROR_SECTOR_NOT_FOUND;
    case 0x30:  // incompatible or unformatted medium
      return ERROR_SECTOR_NOT_FOUND;
    case 0x31:  // format corrupted, format command failed
      return Writing(pass) ? ERROR_WRITE_FAULT : ERROR_SECTOR_NOT_FOUND;
    default:
      return MediumFault(pass);
  }
}

}  // namespace

USHORT ErrorOfErrno(int error, IoPass pass) {
  switch (error) {
    case 0:
      return NO_ERROR;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EPERM:
      // A write refused by a block device that went read-only is the medium's protection.
      return pass == IoPass::kWrite ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return ERROR_NOT_READY;
    case ENOENT:
    case ENOTDIR:
      return pass == IoPass::kOpen ? ERROR_INVALID_DRIVE : ERROR_GEN_FAILURE;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EIO:
    case ENODATA:
    case EILSEQ:
    case EBADMSG:
      return pass == IoPass::kOpen ? USHORT{ERROR_NOT_READY} : MediumFault(pass);
    case ETIMEDOUT:
    case EREMOTEIO:
    case ENOLINK:
    case EPROTO:
    case ECOMM:
      return TransportFault(pass);
    case ENOSPC:
      return Reading(pass) || Writing(pass) ? ERROR_SECTOR_NOT_FOUND : ERROR_GEN_FAILURE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

std::optional<SenseCode> ParseSense(std::span<const BYTE> sense) {
  if (sense.empty()) return std::nullopt;
  const BYTE code = sense[0] & 0x7F;
  if (code == 0x70 || code == 0x71) {
    if (sense.size() < 3) return std::nullopt;
    SenseCode result;
    result.key = sense[2] & 0x0F;
    if (sense.size() > 12) result.asc = sense[12];
    if (sense.size() > 13) result.ascq = sense[13];
    return result;
  }
  if (code == 0x72 || code == 0x73) {
    if (sense.size() < 4) return std::nullopt;
    return SenseCode{static_cast<BYTE>(sense[1] & 0x0F), sense[2], sense[3]};
  }
  return std::nullopt;
}

USHORT ErrorOfSense(const SenseCode& sense, IoPass pass) {
  switch (sense.key) {
    case 0x0:  // no sense
    case 0x1:  // recovered error
      return NO_ERROR;
    case 0x2:  // not ready
      return sense.asc == 0x30 ? ERROR_SECTOR_NOT_FOUND : ERROR_NOT_READY;
    case 0x3:  // medium error
      return MediumErrorOfSense(sense, pass);
    case 0x4:  // hardware error
      return Reading(pass)   ? ERROR_READ_FAULT
             : Writing(pass) ? ERROR_WRITE_FAULT
                             : ERROR_GEN_FAILURE;
    case 0x5:  // illegal request
      return sense.asc == 0x21 ? ERROR_SECTOR_NOT_FOUND : ERROR_INVALID_PARAMETER;
    case 0x6:  // unit attention: the diskette was changed or the drive reset under us
      return ERROR_NOT_READY;
    case 0x7:  // data protect
      return ERROR_WRITE_PROTECT;
    case 0xB:  // aborted command
      return TransportFault(pass);
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool IsUnitAttention(const SenseCode& sense) {
  return sense.key == 0x6;
}

std::optional<BYTE> DeviceTypeOfCmos(int cmos) {
  switch (cmos) {
    case 1:
      return DEVTYPE_48TPI;
    case 2:
      return DEVTYPE_96TPI;
    case 3:
      return DEVTYPE_35;
    case 4:
    case 5:
    case 6:  // a 2.88M drive takes the 3.5-inch media of a 1.44M one
      return DEVTYPE_35_144;
    default:
      return std::nullopt;
  }
}

namespace {

// The driver's own figures for these media (gap, data rate, step rate and head times, format
// gap); a 360K diskette in a 1.2M drive runs at 300 kbit/s with double steps.
constexpr FloppyGeometry k360K = {720, 9, 2, 40, 0, 0x2A, 0x02, 0xDF, 0x50};
constexpr FloppyGeometry k360KIn1200K = {720, 9, 2, 40, 1, 0x23, 0x01, 0xDF, 0x50};
constexpr FloppyGeometry k1200K = {2400, 15, 2, 80, 0, 0x1B, 0x00, 0xDF, 0x54};
constexpr FloppyGeometry k720K = {1440, 9, 2, 80, 0, 0x2A, 0x02, 0xDF, 0x50};
constexpr FloppyGeometry k1440K = {2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C};
// DMF: the driver's "H1680". Its format gap is narrow enough that the driver formats with an
// interleave of 2 and skews each track on its own; FDFMTTRK takes no sector table.
constexpr FloppyGeometry k1680K = {3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C};

}  // namespace

FloppyGeometry FloppyGeometryOf(Medium medium, BYTE deviceType) {
  switch (medium) {
    case Medium::k360K:
      return deviceType == DEVTYPE_96TPI ? k360KIn1200K : k360K;
    case Medium::k1200K:
      return k1200K;
    case Medium::k720K:
      return k720K;
    case Medium::k1440K:
      return k1440K;
    case Medium::k1680K:
      return k1680K;
  }
  return k1440K;
}

FloppyGeometry FloppyGeometryFor(const TrackGeometry& layout, BYTE deviceType) {
  if (const auto medium =
          MediumOfGeometry(layout.sectorsPerTrack, layout.heads, layout.cylinders)) {
    return FloppyGeometryOf(*medium, deviceType);
  }
  FloppyGeometry geometry = FloppyGeometryOf(Medium::k360K, deviceType);
  geometry.sect = layout.sectorsPerTrack;
  geometry.head = layout.heads;
  geometry.track = layout.cylinders;
  geometry.size = geometry.sect * geometry.head * geometry.track;
  return geometry;
}

RawFormatCommand RawFormatOf(const TRACKFORMAT& packet, const FloppyGeometry& geometry,
                             unsigned drive) {
  constexpr BYTE kFormatMfm = 0x4D;
  constexpr BYTE kFiller = 0xF6;
  RawFormatCommand raw;
  const USHORT asked = packet.sectors;  // a packed field: copied, not bound to a reference
  const USHORT sectors = std::min<USHORT>(asked, kMaxSectorsPerTrack);
  raw.command = {kFormatMfm,
                 static_cast<BYTE>(((packet.head & 1) << 2) | (drive & 3)),
                 2,  // 512-byte sectors
                 static_cast<BYTE>(sectors),
                 geometry.fmtGap,
                 kFiller};
  raw.rate = geometry.rate & 0x43;
  raw.track = unsigned{packet.cylinder} << (geometry.stretch & 1);
  for (USHORT i = 0; i < sectors; ++i) {
    const auto& id = packet.table[i];
    raw.ids[i * 4U] = id.cylinder;
    raw.ids[i * 4U + 1] = id.head;
    raw.ids[i * 4U + 2] = id.sector;
    raw.ids[i * 4U + 3] = id.sizeCode;
  }
  raw.idBytes = sectors * 4U;
  return raw;
}

USHORT ErrorOfFormatResult(BYTE st0, BYTE st1) {
  if ((st0 & 0xC0) == 0) return NO_ERROR;
  if ((st1 & 0x02) != 0) return ERROR_WRITE_PROTECT;
  return ERROR_WRITE_FAULT;
}

std::optional<Medium> MediumOfCapacity(ULONG blocks, ULONG blockLength) {
  if (blockLength != 512) return std::nullopt;
  switch (blocks) {
    case 2880:
      return Medium::k1440K;
    case 2400:
      return Medium::k1200K;
    case 1440:
      return Medium::k720K;
    default:
      return std::nullopt;
  }
}
