// The backend of USB floppy drives (UFI over usb-storage, /dev/sdX). All of its device calls
// (SCSI pass-through with the UFI commands) are in usbfloppy.cpp.
#pragma once

#include "disk/device.h"

USHORT OpenUsbFloppyDevice(const DriveDescription& drive, DeviceAccess access,
                           DeviceHandle* device);
