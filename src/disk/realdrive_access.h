// Helpers the real drives' backends share: the message for a device the user may not open, the
// byte positions of a track packet, and an aligned buffer for direct transfers.
#pragma once

#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "fatcore/bpb.h"
#include "platform/os2types.h"

// "/dev/fd0: permission denied. The device belongs to the group 'floppy'; ..." with the group
// that owns the node (or the usual one for that kind of device), never advice to become root.
std::string PermissionProblem(const std::string& device, const char* usualGroup);

// The sectors of a track packet as byte positions of a layout; false when the packet does not
// describe one of that layout's tracks.
bool TrackPositions(const BIOSPARAMETERBLOCK& layout, const TRACKLAYOUT& packet, ULONG* positions);

// Memory a direct transfer can use: aligned to 4096 (the largest logical block a diskette
// drive can have and a page), freed on destruction.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(size_t bytes)
      : size_(bytes), data_(static_cast<BYTE*>(std::aligned_alloc(4096, Rounded(bytes)))) {}
  bool ok() const { return data_ != nullptr; }
  BYTE* data() const { return data_.get(); }
  size_t size() const { return size_; }
  std::span<BYTE> span(size_t bytes) const { return {data_.get(), bytes}; }

 private:
  static size_t Rounded(size_t bytes) { return (bytes + 4095) / 4096 * 4096; }
  struct Free {
    void operator()(BYTE* p) const { std::free(p); }
  };
  size_t size_;
  std::unique_ptr<BYTE, Free> data_;
};
