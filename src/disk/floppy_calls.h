// The floppy driver's system calls as the floppy backend makes them (open, close, the FD* ioctls,
// the direct transfers), behind a seam so that the backend can run against a model of the driver
// where no floppy drive exists. Failures set errno as the system calls do.
#pragma once

#include <sys/types.h>

#include <cstddef>

class FloppyCalls {
 public:
  virtual ~FloppyCalls() = default;
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual ssize_t Pread(int fd, void* data, size_t length, off_t offset) = 0;
  virtual ssize_t Pwrite(int fd, const void* data, size_t length, off_t offset) = 0;
  virtual int Fsync(int fd) = 0;
  // The drive (0 to 3) of an open device node; 0 when it is no block device.
  virtual unsigned DriveOf(int fd) = 0;
};

// The calls the floppy backend makes from now on: the system's, unless a model was installed.
FloppyCalls& CurrentFloppyCalls();
// nullptr puts the system's calls back.
void UseFloppyCalls(FloppyCalls* calls);
