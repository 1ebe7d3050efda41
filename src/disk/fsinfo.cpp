/*
 * Reads what a FAT12 diskette says about itself and packs it into the caller's buffer at one of
 * two information levels. QueryDriveFsInfo opens the drive, has QueryFatVolume collect the
 * geometry, serial number and whatever the level needs into a FatVolume, closes the drive and
 * leaves the layout to FillFsInfo. The helpers before them work on sectors already in memory and
 * do no I/O.
 */
#include "disk/fsinfo.h"

#include <cstring>
#include <vector>

#include "fatcore/bpb.h"
#include "fatcore/entry.h"
#include "fatcore/geometry.h"

namespace {

std::string Trimmed(const BYTE* text, size_t length) {
  std::string out(reinterpret_cast<const char*>(text), length);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

}  // namespace

bool ParseFatBootSector(std::span<const BYTE> boot, Fat12Geometry* geometry) {
  if (boot.size() < 512 || boot[510] != 0x55 || boot[511] != 0xAA) return false;
  return ReadFat12Geometry(BootSectorLayout(boot), geometry) == nullptr;
}

// Both 0x28 and 0x29 mark a boot record with a serial number, held in bytes 39 to 42, hence the
// minimum of 43. Zero stands for no serial.
ULONG BootSerial(std::span<const BYTE> boot) {
  if (boot.size() < 43 || (boot[38] != 0x28 && boot[38] != 0x29)) return 0;
  return le::Get32(boot.data() + 39);
}

// Only 0x29 promises a label, 11 bytes from offset 43. The placeholder "NO NAME" is reported as no
// label.
std::string BootLabel(std::span<const BYTE> boot) {
  if (boot.size() < 54 || boot[38] != 0x29) return {};
  std::string label = Trimmed(boot.data() + 43, 11);
  return label == "NO NAME" ? std::string() : label;
}

bool RootLabel(std::span<const BYTE> root, std::string* label) {
  for (size_t at = 0; at + 32 <= root.size(); at += 32) {
    const BYTE* entry = root.data() + at;
    // A first byte of zero ends the directory, so nothing behind it is looked at; 0xE5 marks just
    // one deleted entry.
    if (entry[0] == 0x00) return false;
    if (entry[0] == 0xE5) continue;
    const BYTE attribute = entry[11];
    // Long-name entries have attribute 0x0F, which includes the volume bit 0x08, so they must be
    // ruled out separately.
    if ((attribute & 0x3F) == 0x0F || (attribute & 0x08) == 0) continue;
    *label = Trimmed(entry, 11);
    // A name that begins with 0xE5 is stored as 0x05.
    if (!label->empty() && (*label)[0] == '\x05') (*label)[0] = '\xE5';
    return true;
  }
  return false;
}

ULONG CountFreeClusters(std::span<const BYTE> fat, ULONG clusters) {
  ULONG free = 0;
  // Data clusters are numbered from 2, so 2847 clusters are entries 2 to 2848. An entry that
  // cannot be fetched ends the count with what was found so far.
  for (ULONG cluster = 2; cluster < clusters + 2; ++cluster) {
    const auto entry = GetFat12Entry(fat, cluster);
    if (!entry) break;
    if (*entry == 0) ++free;
  }
  return free;
}

// The boot sector comes first because its geometry locates the FAT and the root directory. Read
// failures are reduced to two results: not ready stays, the rest become ERROR_NOT_DOS_DISK. On
// failure the volume may be partly filled.
USHORT QueryFatVolume(DiskDevice& device, bool wantFree, bool wantLabel, FatVolume* volume) {
  const auto unreadable = [](USHORT result) {
    return result == ERROR_NOT_READY ? ERROR_NOT_READY : ERROR_NOT_DOS_DISK;
  };
  std::vector<BYTE> boot(512);
  if (const USHORT result = device.ReadMedium(0, boot)) return unreadable(result);
  Fat12Geometry& g = volume->geometry;
  if (!ParseFatBootSector(boot, &g)) return ERROR_NOT_DOS_DISK;
  volume->serial = BootSerial(boot);
  volume->label = BootLabel(boot);
  if (wantFree) {
    std::vector<BYTE> fat(g.sectorsPerFat * 512);
    if (const USHORT result = device.ReadMedium(g.areas.fatSector * 512, fat)) {
      return unreadable(result);
    }
    volume->freeClusters = CountFreeClusters(fat, g.clusters);
  }
  if (wantLabel) {
    std::vector<BYTE> root(g.areas.rootSectors * 512);
    if (const USHORT result = device.ReadMedium(g.areas.rootSector * 512, root)) {
      return unreadable(result);
    }
    std::string label;
    // A label in the root directory overrides the boot sector's, which remains when the root has
    // none.
    if (RootLabel(root, &label)) volume->label = label;
  }
  return NO_ERROR;
}

USHORT FillFsInfo(USHORT level, const FatVolume& volume, void* buffer, USHORT size) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  auto* out = static_cast<BYTE*>(buffer);
  if (level == FSIL_ALLOC) {
    if (size < sizeof(FSALLOCATE)) return ERROR_BUFFER_OVERFLOW;
    FSALLOCATE info{};
    info.fileSystemId = 0;
    info.sectorsPerUnit = volume.geometry.sectorsPerCluster;
    info.units = volume.geometry.clusters;
    info.freeUnits = volume.freeClusters;
    info.bytesPerSector = static_cast<USHORT>(volume.geometry.bytesPerSector);
    std::memcpy(out, &info, sizeof info);
    return NO_ERROR;
  }
  if (level == FSIL_VOLSER) {
    const size_t length = volume.label.size();
    // Four bytes of serial, a length byte, the label and a closing zero: "DISK1" needs 11 bytes.
    if (size < 5 + length + 1) return ERROR_BUFFER_OVERFLOW;
    le::Put32(out, volume.serial);
    out[4] = static_cast<BYTE>(length);
    std::memcpy(out + 5, volume.label.data(), length);
    out[5 + length] = 0;
    return NO_ERROR;
  }
  return ERROR_INVALID_PARAMETER;
}

USHORT NoFileSystemReason(const DriveDescription& drive) {
  DeviceHandle device;
  if (OpenDevice(drive, DeviceAccess::kQuery, &device) != NO_ERROR) return ERROR_NOT_DOS_DISK;
  std::vector<BYTE> boot(512);
  const USHORT result = device->ReadMedium(0, boot);
  device->Close();
  // An absent diskette or a readable boot sector gives ERROR_NOT_DOS_DISK; only a failed read of a
  // present one counts as unreadable.
  const bool unreadable = result != NO_ERROR && result != ERROR_NOT_READY;
  return unreadable ? USHORT{ERROR_SECTOR_NOT_FOUND} : USHORT{ERROR_NOT_DOS_DISK};
}

USHORT QueryDriveFsInfo(const DriveDescription& drive, USHORT level, void* buffer, USHORT size) {
  // Checked before opening, so an unknown level never touches the drive.
  if (level != FSIL_ALLOC && level != FSIL_VOLSER) return ERROR_INVALID_PARAMETER;
  DeviceHandle device;
  if (const USHORT result = OpenDevice(drive, DeviceAccess::kQuery, &device)) {
    return result == ERROR_NOT_READY ? ERROR_NOT_READY : ERROR_NOT_DOS_DISK;
  }
  FatVolume volume;
  const USHORT result = QueryFatVolume(*device, level == FSIL_ALLOC, level == FSIL_VOLSER, &volume);
  device->Close();
  if (result != NO_ERROR) return result;
  return FillFsInfo(level, volume, buffer, size);
}
