// The backend of the Linux floppy driver (/dev/fd0, /dev/fd1). All of its device calls (the FD*
// ioctls and the direct transfers) are in linuxfloppy.cpp, made through floppy_calls.h.
#pragma once

#include "disk/device.h"

USHORT OpenLinuxFloppyDevice(const DriveDescription& drive, DeviceAccess access,
                             DeviceHandle* device);
