// A virtual diskette in a fresh folder, and the packets the tests hand its drive.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disk/diskfile.h"
#include "disk/virtualdrive.h"
#include "fat/fatimage.h"
#include "fatcore/bpb.h"
#include "support/tools.h"

// Builds a formatted image in its own folder, puts an optional fault plan beside it and opens it
// through OpenDevice as drive A. A test takes the DiskFile from Open, fills a packet with Layout
// or FormatPacket and sends it with Ioctl.
class Diskette {
 public:
  // A formatted FAT12 diskette labelled TEST, serial 0x12345678, with the plan given.
  explicit Diskette(Medium medium = Medium::k1440K, const std::string& plan = "") {
    std::vector<BYTE> bytes;
    std::string error;
    // The ASSERT macros return from the function and do not compile in a constructor, so a failure
    // here is recorded and construction goes on.
    EXPECT_TRUE(BuildFatImage(medium, "TEST", 0x12345678, {}, &bytes, &error)) << error;
    EXPECT_TRUE(WriteFileBytes(image, bytes));
    Plan(plan);
  }

  void Plan(const std::string& text) const {
    // The old plan goes first, so an empty text leaves the diskette without one.
    std::remove(FaultPlanPath(image).c_str());
    if (!text.empty()) {
      EXPECT_TRUE(
          WriteFileBytes(FaultPlanPath(image), std::vector<BYTE>(text.begin(), text.end())));
    }
  }
  DriveDescription Description() const {
    DriveDescription d;
    d.letter = 'A';
    d.path = image;
    return d;
  }
  // The whole-disk handle, or null with *result.
  std::unique_ptr<DiskFile> Open(DeviceAccess access, USHORT* result = nullptr) const {
    DeviceHandle device;
    const USHORT r = OpenDevice(Description(), access, &device);
    if (result != nullptr) *result = r;
    return r == NO_ERROR ? std::make_unique<DiskFile>(std::move(device)) : nullptr;
  }
  std::shared_ptr<VirtualDrive> Drive() const { return VirtualDrive::For(image); }
  std::vector<BYTE> Bytes() const { return ReadFileBytes(image); }

  // Must stay declared before image, whose initialiser calls dir.file.
  TempDir dir;
  std::string image = dir.file("disk.img");
};

inline TRACKLAYOUT Layout(USHORT cylinder, USHORT head, USHORT first, USHORT count,
                          USHORT sectorsPerTrack) {
  TRACKLAYOUT packet{};
  packet.head = head;
  packet.cylinder = cylinder;
  packet.firstSector = first;
  packet.sectors = count;
  // The table describes the whole track, whatever first and count select: 18 sectors fill entries
  // 0 to 17 with numbers 1 to 18.
  for (USHORT i = 0; i < sectorsPerTrack; ++i) {
    packet.table[i].number = static_cast<USHORT>(i + 1);
    packet.table[i].size = 512;
  }
  return packet;
}

inline TRACKFORMAT FormatPacket(USHORT cylinder, USHORT head, USHORT sectors) {
  TRACKFORMAT packet{};
  packet.command = 1;
  packet.head = head;
  packet.cylinder = cylinder;
  packet.sectors = sectors;
  for (USHORT i = 0; i < sectors; ++i) {
    // Cylinder 5, head 1 and 9 sectors give {5, 1, 1, 2} up to {5, 1, 9, 2}.
    packet.table[i] = {static_cast<BYTE>(cylinder), static_cast<BYTE>(head),
                       static_cast<BYTE>(i + 1), 2};
  }
  return packet;
}

// The ioctl as the engine calls it: parameter packet first, data packet second.
inline USHORT Ioctl(DiskFile& file, USHORT function, void* parameters, void* data) {
  // DevIOCtl takes the data packet first, so the two are swapped here; as void pointers, a mix-up
  // would still compile.
  return file.DevIOCtl(data, parameters, function, IOCTL_DISK);
}
