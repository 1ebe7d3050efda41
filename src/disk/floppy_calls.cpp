/*
 * Forwards the floppy backend's calls to the operating system unless another FloppyCalls object
 * has been installed.
 */
#include "disk/floppy_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>

namespace {

class SystemCalls final : public FloppyCalls {
 public:
  int Open(const char* path, int flags) override { return open(path, flags); }
  int Close(int fd) override { return close(fd); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ioctl(fd, request, argument);
  }
  ssize_t Pread(int fd, void* data, size_t length, off_t offset) override {
    return pread(fd, data, length, offset);
  }
  ssize_t Pwrite(int fd, const void* data, size_t length, off_t offset) override {
    return pwrite(fd, data, length, offset);
  }
  int Fsync(int fd) override { return fsync(fd); }
  unsigned DriveOf(int fd) override {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode)) return 0;
    // The low two bits of the minor number are the drive, so minor 5 gives drive 1.
    return minor(info.st_rdev) & 3;
  }
};

SystemCalls systemCalls;
// Null means systemCalls. The pointer is not owned: an installed object must outlive its use,
// including references already handed out by CurrentFloppyCalls.
std::atomic<FloppyCalls*> installed{nullptr};

}  // namespace

FloppyCalls& CurrentFloppyCalls() {
  FloppyCalls* calls = installed.load();
  return calls != nullptr ? *calls : systemCalls;
}

void UseFloppyCalls(FloppyCalls* calls) {
  installed.store(calls);
}
