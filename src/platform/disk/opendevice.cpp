// The backends behind OpenDevice. Each kind of drive is one file; the real drives' backends
// join here when they are built.
#include "platform/disk/device.h"
#include "platform/disk/virtualdrive.h"

USHORT OpenDevice(const DriveDescription& drive, DeviceAccess access, DeviceHandle* device) {
  switch (drive.kind) {
    case DeviceKind::kVirtual:
      return OpenVirtualDevice(drive, access, device);
    case DeviceKind::kLinuxFloppy:
    case DeviceKind::kUsbFloppy:
      break;
  }
  return ERROR_BAD_UNIT;
}
