// Where a USB floppy drive's commands go: the kernel's SCSI pass-through (SG_IO on /dev/sdX), or
// anything else that answers as such a drive would. The backend knows only this seam.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "disk/device.h"
#include "disk/ufi_commands.h"

enum class UfiDirection { kNone, kIn, kOut };

// One command and what came of it.
struct UfiExchange {
  UfiCommand command{};
  UfiDirection direction = UfiDirection::kNone;
  BYTE* data = nullptr;
  size_t length = 0;
  unsigned timeoutMs = 0;

  int error = 0;           // errno of the pass-through call itself; nothing below is then valid
  bool good = false;       // status GOOD and no transport trouble
  size_t residue = 0;      // bytes of length the device did not transfer
  bool noConnect = false;  // the host lost the device
  std::array<BYTE, 32> sense{};
  size_t senseLength = 0;
};

class UfiTransport {
 public:
  UfiTransport() = default;
  UfiTransport(const UfiTransport&) = delete;
  UfiTransport& operator=(const UfiTransport&) = delete;
  virtual ~UfiTransport() = default;

  virtual void Exchange(UfiExchange& exchange) = 0;
  // What the kernel noted of the write-protect tab; nullopt when it cannot tell.
  virtual std::optional<bool> KernelReadOnly() = 0;
};

// Opens the transport of a device: 0 or the error of the open. *readOnly: the device was opened
// for reading only because the diskette is write-protected.
using UfiTransportOpener =
    std::function<USHORT(const std::string& path, DeviceAccess access,
                         std::unique_ptr<UfiTransport>* transport, bool* readOnly)>;
USHORT OpenSgTransport(const std::string& path, DeviceAccess access,
                       std::unique_ptr<UfiTransport>* transport, bool* readOnly);
// Every later open of a USB floppy drive goes through opener; an empty one restores SG_IO.
void UseUfiTransportOpener(UfiTransportOpener opener);
UfiTransportOpener CurrentUfiTransportOpener();
