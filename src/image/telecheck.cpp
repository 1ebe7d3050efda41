// Teledisk's checks, which libdsk skips (trelvan-decoder only): the CRC16 (polynomial 0xA097) of
// the header and of the comment, and the low byte of it for every track header and for the
// data of every sector (eight bits: one change in about 256 passes them).
#include <cstring>

#include "image/decodefile.h"

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kCommentHeadBytes = 10;
constexpr BYTE kHasComment = 0x80;
constexpr BYTE kNoData = 0x30;
constexpr BYTE kLastTrack = 0xFF;
constexpr BYTE kLargestSizeCode = 6;

USHORT TelediskCrc(const BYTE* data, size_t length) {
  USHORT crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<USHORT>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<USHORT>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
  }
  return crc;
}

struct Walk {
  std::vector<BYTE> file;
  size_t at = 0;
  std::string* damage;

  bool Need(size_t bytes, const char* what) {
    if (file.size() - at >= bytes) return true;
    *damage = std::string("it ends at byte ") + std::to_string(file.size()) + ", within " + what;
    return false;
  }
};

std::string SectorName(const BYTE* id) {
  return "cylinder " + std::to_string(id[0]) + ", head " + std::to_string(id[1] & 0x7F) +
         ", sector " + std::to_string(id[2]);
}

// Expands a sector's data record (after its length) into out; false when it does not hold
// exactly the sector's bytes.
bool Expand(const BYTE* data, size_t length, size_t sectorBytes, std::vector<BYTE>* out) {
  out->clear();
  if (length == 0) return false;
  const BYTE encoding = data[0];
  size_t at = 1;
  if (encoding == 0) {
    out->assign(data + 1, data + length);
  } else if (encoding == 1) {
    if (length != 5) return false;
    for (USHORT n = le::Get16(data + 1); n > 0 && out->size() < sectorBytes; --n)
      out->insert(out->end(), data + 3, data + 5);
  } else if (encoding == 2) {
    while (at < length && out->size() <= sectorBytes) {
      if (length - at < 2) return false;
      const BYTE type = data[at], count = data[at + 1];
      at += 2;
      if (type > 8) return false;
      const size_t pattern = type == 0 ? count : size_t{1} << type;
      if (length - at < pattern) return false;
      for (int n = type == 0 ? 1 : count; n > 0 && out->size() <= sectorBytes; --n)
        out->insert(out->end(), data + at, data + at + pattern);
      at += pattern;
    }
  } else {
    return false;
  }
  return out->size() == sectorBytes;
}

bool CheckSector(Walk* w, std::vector<BYTE>* sector) {
  if (!w->Need(6, "a sector header")) return false;
  const BYTE* id = &w->file[w->at];
  const size_t idAt = w->at;
  w->at += 6;
  if (id[4] & kNoData) return true;
  if (id[3] > kLargestSizeCode) {
    *w->damage = "the header of " + SectorName(id) + " at byte " + std::to_string(idAt) +
                 " gives no sector size";
    return false;
  }
  if (!w->Need(2, "a sector's data")) return false;
  const size_t length = le::Get16(&w->file[w->at]);
  w->at += 2;
  if (!w->Need(length, "a sector's data")) return false;
  const bool whole = Expand(&w->file[w->at], length, size_t{128} << id[3], sector);
  w->at += length;
  if (!whole || (TelediskCrc(sector->data(), sector->size()) & 0xFF) != id[5]) {
    *w->damage = "the CRC of " + SectorName(id) + " (its header at byte " + std::to_string(idAt) +
                 ") does not match its data";
    return false;
  }
  return true;
}

bool CheckTracks(Walk* w) {
  std::vector<BYTE> sector;
  for (;;) {
    if (!w->Need(1, "the list of tracks")) return false;
    if (w->file[w->at] == kLastTrack) return true;
    if (!w->Need(4, "a track header")) return false;
    const BYTE* track = &w->file[w->at];
    if ((TelediskCrc(track, 3) & 0xFF) != track[3]) {
      *w->damage = "the CRC of the track header at byte " + std::to_string(w->at) +
                   " does not match the header";
      return false;
    }
    w->at += 4;
    for (BYTE s = 0; s < track[0]; ++s)
      if (!CheckSector(w, &sector)) return false;
  }
}

}  // namespace

bool TelediskIntact(const std::string& fileName, std::string* damage) {
  Walk w{{}, 0, damage};
  if (!ReadSmallFile(fileName, &w.file)) {
    *damage = "it cannot be read whole, or is larger than any Teledisk diskette";
    return false;
  }
  if (!w.Need(kHeaderBytes, "its header")) return false;
  if (TelediskCrc(w.file.data(), 10) != le::Get16(&w.file[10])) {
    *damage = "the CRC of its header at byte 10 does not match the header";
    return false;
  }
  // Advanced compression (LZHUF) hides the records; only the header is checked then.
  if (w.file[0] == 't') return true;
  w.at = kHeaderBytes;
  if (w.file[7] & kHasComment) {
    if (!w.Need(kCommentHeadBytes, "its comment")) return false;
    const size_t length = le::Get16(&w.file[w.at + 2]);
    if (!w.Need(kCommentHeadBytes + length, "its comment")) return false;
    if (TelediskCrc(&w.file[w.at + 2], 8 + length) != le::Get16(&w.file[w.at])) {
      *damage =
          "the CRC of its comment at byte " + std::to_string(w.at) + " does not match the comment";
      return false;
    }
    w.at += kCommentHeadBytes + length;
  }
  return CheckTracks(&w);
}
