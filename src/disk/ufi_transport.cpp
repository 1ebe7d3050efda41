// The SG_IO transport of USB floppy drives. The open is O_EXCL for the jobs (the lock); an open
// for writing of a write-protected diskette is refused by the kernel, so the device is then held
// read-only.
#include "disk/ufi_transport.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "disk/deviceproblems.h"
#include "disk/realdrive_access.h"
#include "disk/realdrive_codes.h"

namespace {

constexpr unsigned short kDidNoConnect = 0x01;

// Owns the descriptor it is given; the base class forbids copying, so it is closed only once.
class SgTransport final : public UfiTransport {
 public:
  explicit SgTransport(int fd) : fd_(fd) {}
  ~SgTransport() override { close(fd_); }  // ends the exclusive open

  void Exchange(UfiExchange& exchange) override;
  std::optional<bool> KernelReadOnly() override;

 private:
  int fd_;
};

// Sends one command and waits for it, then copies the outcome into the same exchange. If the ioctl
// itself fails, only error is set and the other result fields stay as the caller left them.
void SgTransport::Exchange(UfiExchange& x) {
  UfiCommand block = x.command;
  sg_io_hdr_t request{};
  request.interface_id = 'S';
  request.dxfer_direction = x.direction == UfiDirection::kIn    ? SG_DXFER_FROM_DEV
                            : x.direction == UfiDirection::kOut ? SG_DXFER_TO_DEV
                                                                : SG_DXFER_NONE;
  request.cmd_len = static_cast<unsigned char>(block.size());
  request.cmdp = block.data();
  request.dxfer_len = static_cast<unsigned>(x.length);
  request.dxferp = x.data;
  request.mx_sb_len = static_cast<unsigned char>(x.sense.size());
  request.sbp = x.sense.data();
  request.timeout = x.timeoutMs;
  int result;
  // A signal can interrupt the call with EINTR; the same request is then issued again.
  do {
    result = ioctl(fd_, SG_IO, &request);
  } while (result < 0 && errno == EINTR);
  x.error = result < 0 ? errno : 0;
  if (result < 0) return;
  x.good = (request.info & SG_INFO_OK_MASK) == SG_INFO_OK;
  // A negative resid counts as 0 and a large one is capped at length, so length minus residue
  // cannot wrap. With 252 bytes asked for and resid 232, the drive gave 20.
  x.residue =
      request.resid > 0 ? std::min<size_t>(static_cast<size_t>(request.resid), x.length) : 0;
  x.noConnect = request.host_status == kDidNoConnect;
  x.senseLength = std::min<size_t>(request.sb_len_wr, x.sense.size());
}

std::optional<bool> SgTransport::KernelReadOnly() {
  int readOnly = 0;
  if (ioctl(fd_, BLKROGET, &readOnly) != 0) return std::nullopt;
  return readOnly != 0;
}

std::mutex openerMutex;
UfiTransportOpener installedOpener;

}  // namespace

USHORT OpenSgTransport(const std::string& path, DeviceAccess access,
                       std::unique_ptr<UfiTransport>* transport, bool* readOnly) {
  *readOnly = false;
  // A query opens without O_EXCL, so it can look at the drive while a job holds it exclusively.
  const int exclusive = access != DeviceAccess::kQuery ? O_EXCL : 0;
  // O_NDELAY lets the open succeed with no diskette in the drive.
  const int common = O_NDELAY | O_CLOEXEC | exclusive;
  int fd = open(path.c_str(), (access == DeviceAccess::kReadWrite ? O_RDWR : O_RDONLY) | common);
  if (fd < 0 && errno == EROFS) {
    *readOnly = true;
    // The flags still include O_EXCL, so the job keeps its lock on a read-only device.
    fd = open(path.c_str(), O_RDONLY | common);
  }
  if (fd < 0) {
    // Saved first, because the calls that report the problem may change errno.
    const int error = errno;
    if (error == EACCES || error == EPERM) TellDeviceProblem(PermissionProblem(path, "disk"));
    if (error == ENOENT) TellDeviceProblem(path + ": no such device");
    return ErrorOfErrno(error, IoPass::kOpen);
  }
  int version = 0;
  // The sg_io_hdr_t request belongs to version 3 of the sg interface, reported as 30000 or more.
  if (ioctl(fd, SG_GET_VERSION_NUM, &version) != 0 || version < 30000) {
    TellDeviceProblem(path + ": not a SCSI disk; a USB floppy drive is named /dev/sdX");
    // No SgTransport owns the descriptor yet, so it is closed by hand.
    close(fd);
    return ERROR_BAD_UNIT;
  }
  *transport = std::make_unique<SgTransport>(fd);
  return NO_ERROR;
}

void UseUfiTransportOpener(UfiTransportOpener opener) {
  std::lock_guard lock(openerMutex);
  installedOpener = std::move(opener);
}

UfiTransportOpener CurrentUfiTransportOpener() {
  std::lock_guard lock(openerMutex);
  // Returns a copy, so the caller runs the opener after the lock is released.
  return installedOpener ? installedOpener : UfiTransportOpener(OpenSgTransport);
}
