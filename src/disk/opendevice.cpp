// The backends behind OpenDevice. Each kind of drive is one file.
#include "disk/device.h"
#include "disk/linuxfloppy.h"
#include "disk/usbfloppy.h"
#include "disk/virtualdrive.h"

USHORT OpenDevice(const DriveDescription& drive, DeviceAccess access, DeviceHandle* device) {
  switch (drive.kind) {
    case DeviceKind::kVirtual:
      return OpenVirtualDevice(drive, access, device);
    case DeviceKind::kLinuxFloppy:
      return OpenLinuxFloppyDevice(drive, access, device);
    case DeviceKind::kUsbFloppy:
      return OpenUsbFloppyDevice(drive, access, device);
  }
  return ERROR_BAD_UNIT;
}
