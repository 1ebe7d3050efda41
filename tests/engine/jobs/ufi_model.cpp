/*
 * Plays a USB floppy drive in memory, turning each command block into data, sense data or a
 * transport error. Install routes device opens to transports over one shared model, so the drive's
 * state carries over from one open to the next. Exchange settles unplugging and pending unit
 * attentions before it looks at the command, then answers queries itself and hands reads, writes
 * and formatting on. The planned mishaps are counted in reads and writes alone, and the log leaves
 * queries out.
 */
#include "engine/jobs/ufi_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kBlock = 512;

// Command fields are big-endian whatever the host: 00 00 0B 40 gives 2880. Each high byte is
// widened before its shift, since a BYTE would be promoted to a signed int.
ULONG Get32(const BYTE* p) {
  return (ULONG{p[0]} << 24) | (ULONG{p[1]} << 16) | (ULONG{p[2]} << 8) | p[3];
}
void Put32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

class ModelTransport final : public UfiTransport {
 public:
  explicit ModelTransport(std::shared_ptr<UfiModel> model) : m_(std::move(model)) {}
  void Exchange(UfiExchange& x) override;
  std::optional<bool> KernelReadOnly() override { return m_->writeProtected; }

 private:
  void Sense(UfiExchange& x, BYTE key, BYTE asc, BYTE ascq) const;
  // An answer of `given` bytes to a data-in command of its allocation length.
  void Answer(UfiExchange& x, const std::vector<BYTE>& given) const;
  // Derived from the current disk size, so a change of medium changes the track arithmetic at
  // once.
  unsigned SectorsPerTrack() const { return m_->disk.size() == 1474560 ? 18 : 9; }
  // Both capacities come to 160 tracks: block 2879 / 18 and block 1439 / 9 are each track 159.
  // Transfer checks the range first, which keeps the index inside the vector.
  bool Formatted(ULONG block) const { return m_->formatted[block / SectorsPerTrack()]; }
  void Transfer(UfiExchange& x, bool write);
  void Format(UfiExchange& x);
  std::shared_ptr<UfiModel> m_;
};

// Fixed-format sense: byte 7 counts the bytes after the first eight, hence 8 + 10 = 18. The full
// residue says that no data moved.
void ModelTransport::Sense(UfiExchange& x, BYTE key, BYTE asc, BYTE ascq) const {
  x.good = false;
  x.residue = x.length;
  x.sense = {};
  x.sense[0] = 0x70;
  x.sense[2] = key;
  x.sense[7] = 10;
  x.sense[12] = asc;
  x.sense[13] = ascq;
  x.senseLength = 18;
}

// A short answer still succeeds, and the residue alone tells the caller where valid data ends: 28
// bytes given for 252 asked leave 224.
void ModelTransport::Answer(UfiExchange& x, const std::vector<BYTE>& given) const {
  const size_t n = std::min(given.size(), x.length);
  std::memcpy(x.data, given.data(), n);
  x.good = true;
  x.residue = x.length - n;
}

void ModelTransport::Exchange(UfiExchange& x) {
  UfiModel& m = *m_;
  if (m.gone) {
    x.error = ENODEV;
    return;
  }
  const BYTE operation = x.command[0];
  if (!m.attentions.empty()) {
    const BYTE asc = m.attentions.front();
    // Dropped before it is reported, so each attention fails exactly one command, a query
    // included; that command is not carried out and must be sent again.
    m.attentions.erase(m.attentions.begin());
    return Sense(x, 0x6, asc, 0x00);
  }
  // One formatted track is enough for the drive to report a capacity, even while reads of the
  // other tracks still fail.
  const bool blank = std::none_of(m.formatted.begin(), m.formatted.end(), [](bool f) { return f; });
  switch (operation) {
    case 0x00:  // TEST UNIT READY
      if (!m.present) return Sense(x, 0x2, 0x3A, 0x00);
      x.good = true;
      return;
    case 0x23: {  // READ FORMAT CAPACITIES: header, current, what the drive formats
      const BYTE kind = !m.present ? 3 : blank ? 1 : 2;
      const ULONG current = m.present && !blank ? ULONG(m.disk.size() / kBlock) : 2880;
      std::vector<std::pair<ULONG, BYTE>> descriptors = {{current, kind}, {2880, 0}, {1440, 0}};
      if (m.formats1200K) descriptors.emplace_back(2400, 0);
      std::vector<BYTE> list = {0, 0, 0, BYTE(descriptors.size() * 8)};
      for (const auto& [blocks, type] : descriptors) {
        BYTE d[8] = {0, 0, 0, 0, type, 0, 0x02, 0};
        Put32(d, blocks);
        list.insert(list.end(), d, d + 8);
      }
      // Cut after the header was filled in, so the stated length can exceed what arrives: a limit
      // of 12 leaves the header and the current descriptor, while byte 3 still says 24 or 32.
      list.resize(std::min(list.size(), m.capacityBytes));
      return Answer(x, list);
    }
    case 0x25: {  // READ CAPACITY
      if (!m.present) return Sense(x, 0x2, 0x3A, 0x00);
      if (blank) return Sense(x, 0x3, 0x30, 0x01);
      std::vector<BYTE> answer(8, 0);
      // The command returns the last block's address, not the count: 2879 for 1.44M.
      Put32(answer.data(), ULONG(m.disk.size() / kBlock) - 1);
      Put32(answer.data() + 4, kBlock);
      return Answer(x, answer);
    }
    case 0x5A:  // MODE SENSE(10), cut to its header as usb-storage does
      if (!m.present) return Sense(x, 0x2, 0x3A, 0x00);
      return Answer(x, {0, 6, 0x94, BYTE(m.writeProtected ? 0x80 : 0), 0, 0, 0, 0});
    case 0x28:
      return Transfer(x, false);
    case 0x2A:
      return Transfer(x, true);
    case 0x04:
      return Format(x);
    default:
      return Sense(x, 0x5, 0x20, 0x00);
  }
}

void ModelTransport::Transfer(UfiExchange& x, bool write) {
  UfiModel& m = *m_;
  // Reports the first attention now and queues the rest for Exchange. The refused command counts
  // as a transfer but moves no data; the list must not be empty. The ASC is logged in hexadecimal
  // here, in decimal by `fail` below.
  const auto attend = [&](std::vector<BYTE> ascs) {
    m.transfers++;
    char line[32];
    std::snprintf(line, sizeof line, "%s -> 6/%X/0", write ? "write" : "read", ascs[0]);
    m.log.push_back(line);
    Sense(x, 0x6, ascs[0], 0x00);
    m.attentions.assign(ascs.begin() + 1, ascs.end());
  };
  // With changeAfter at 40, forty transfers pass and the 41st meets the new diskette. Going back
  // to -1 makes it happen once.
  if (m.changeAfter >= 0 && m.transfers == m.changeAfter) {
    m.disk = m.changeTo;
    m.formatted.assign(160, true);
    m.changeAfter = -1;
    return attend(m.changeSense);
  }
  if (m.resetAfter >= 0 && m.transfers == m.resetAfter) {
    m.resetAfter = -1;
    return attend({0x29});
  }
  if (m.takeOutAfter >= 0 && m.transfers == m.takeOutAfter) {
    m.takeOutAfter = -1;
    m.present = false;
    return attend({0x3A});
  }
  if (m.goneAfter >= 0 && m.transfers >= m.goneAfter) {
    m.gone = true;
    x.error = ENODEV;
    return;
  }
  m.transfers++;
  const ULONG first = Get32(&x.command[2]);
  const ULONG count = (ULONG{x.command[7]} << 8) | x.command[8];
  std::string line =
      (write ? "write " : "read ") + std::to_string(first) + "/" + std::to_string(count);
  const auto fail = [&](BYTE key, BYTE asc, BYTE ascq) {
    m.log.push_back(line + " -> " + std::to_string(key) + "/" + std::to_string(asc) + "/" +
                    std::to_string(ascq));
    Sense(x, key, asc, ascq);
  };
  if (!m.present) return fail(0x2, 0x3A, 0x00);
  if (write && m.writeProtected) return fail(0x7, 0x27, 0x00);
  if ((first + count) * kBlock > m.disk.size()) return fail(0x5, 0x21, 0x00);
  // Every block is checked before any is copied, so a bad block late in a run leaves both the disk
  // and the caller's buffer as they were.
  for (ULONG b = first; b < first + count; ++b) {
    if (!Formatted(b)) return fail(0x3, 0x30, 0x01);
    if (m.badBlocks.count(b)) return write ? fail(0x3, 0x0C, 0x00) : fail(0x3, 0x11, 0x00);
  }
  if (write) {
    std::memcpy(m.disk.data() + first * kBlock, x.data, count * kBlock);
  } else {
    std::memcpy(x.data, m.disk.data() + first * kBlock, count * kBlock);
  }
  m.log.push_back(line);
  x.good = true;
  x.residue = 0;
}

void ModelTransport::Format(UfiExchange& x) {
  UfiModel& m = *m_;
  if (!m.present) return Sense(x, 0x2, 0x3A, 0x00);
  if (m.writeProtected) return Sense(x, 0x7, 0x27, 0x00);
  const unsigned cylinder = x.command[2];
  const unsigned head = x.data[1] & 1;
  const ULONG blocks = Get32(x.data + 4);
  if (blocks * kBlock != m.disk.size()) m.disk.assign(blocks * kBlock, 0);  // another medium
  // Taken after the possible resize above, because it depends on the new size. Cylinder 5, head 1
  // is track 11, which at 18 sectors starts at byte 101376.
  const unsigned spt = SectorsPerTrack();
  const ULONG track = cylinder * 2 + head;
  std::fill_n(m.disk.begin() + long(track * spt * kBlock), spt * kBlock, BYTE{0xF6});
  m.formatted[track] = true;
  m.log.push_back("format " + std::to_string(cylinder) + "/" + std::to_string(head));
  x.good = true;
}

}  // namespace

std::shared_ptr<void> UfiModel::Install(std::shared_ptr<UfiModel> self) {
  UseUfiTransportOpener([self](const std::string&, DeviceAccess access,
                               std::unique_ptr<UfiTransport>* transport, bool* readOnly) -> USHORT {
    // Queries leave the flag alone. Without a diskette the open still succeeds, but the flag
    // becomes false.
    if (access != DeviceAccess::kQuery) self->jobOpened = !self->gone && self->present;
    if (self->gone) return ERROR_NOT_READY;
    // The kernel refuses a write open of a write-protected diskette.
    *readOnly = access == DeviceAccess::kReadWrite && self->writeProtected;
    *transport = std::make_unique<ModelTransport>(self);
    return NO_ERROR;
  });
  // The pointer is null, yet its deleter runs when the last copy goes, and that removes the
  // opener. Callers must keep the guard, though it tests as false.
  return std::shared_ptr<void>(nullptr, [](void*) { UseUfiTransportOpener(nullptr); });
}
