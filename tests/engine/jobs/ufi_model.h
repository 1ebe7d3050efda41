// A USB floppy drive as the USB backend meets it through its command transport: it answers the
// UFI commands the way such drives and usb-storage do (queries shorter than asked for, with
// residue; MODE SENSE cut to its header; a unit attention after a change of diskette; sense data
// for no diskette, an unformatted or write-protected one and bad blocks; ENODEV once unplugged).
// No USB drive exists here, so this stand-in of the backend's own seam is what the jobs run on.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/ufi_transport.h"
#include "engine/jobs/diskettes.h"

struct UfiModel {
  Bytes disk;  // the diskette's blocks; its size is its capacity (1.44M or 720K)
  bool present = true;
  bool writeProtected = false;
  std::vector<bool> formatted = std::vector<bool>(160, true);  // by track: cylinder * 2 + head
  bool formats1200K = false;     // offers 2400 blocks among its format capacities
  size_t capacityBytes = 252;    // how much of its capacity list it gives at most
  std::set<unsigned> badBlocks;  // 03/11/00 on read, 03/0C/00 on write
  // After this many READ(10)/WRITE(10): the diskette becomes `changeTo` and the unit
  // attentions of `changeSense` follow one by one (the drives' 06/28/00; QEMU's usb-storage
  // first says 06/3A/00), or the drive is reset (06/29/00, the diskette stays), or it is
  // unplugged. -1: never.
  long changeAfter = -1;
  Bytes changeTo;
  std::vector<BYTE> changeSense = {0x28};
  long resetAfter = -1;
  long takeOutAfter = -1;  // the diskette taken out: 06/3A/00, then no medium
  long goneAfter = -1;

  // What happened.
  long transfers = 0;
  bool jobOpened = false;        // the last whole-disk open was given a transport, with a diskette
  std::vector<BYTE> attentions;  // the ASCs of unit attentions not yet reported
  bool gone = false;
  std::vector<std::string> log;  // "read B/N", "write B/N", "format C/H", with " -> K/ASC/ASCQ"

  void Unformat() { formatted.assign(160, false); }
  // Opens of the device path go to this drive until the returned guard is dropped.
  std::shared_ptr<void> Install(std::shared_ptr<UfiModel> self);
};
