// The order in which each format laid the sectors of a virtual diskette's tracks around the
// track, kept beside the image in IMAGE.order (missing: every track in the plain order 1 to n).
// One line a track that is laid out otherwise:
//   C:H S1 S2 ... Sn       the sector numbers from the index on
// so that the timing of the drive follows the diskette's own layout.
#pragma once

#include <array>
#include <string>

#include "disk/faultplan.h"
#include "fatcore/bpb.h"

// Every layout the drives take, DMF's 21 sectors included.
inline constexpr int kOrderSectors = kMaxSectorsPerTrack;

struct SectorOrder {
  // place[track][sector - 1]: where the sector sits on the track, from the index, from 0.
  std::array<std::array<unsigned char, kOrderSectors>, kPlanTracks> place{};

  SectorOrder() { Reset(); }
  void Reset();
  // sectorsFromIndex: the sector numbers as they follow one another from the index.
  void Lay(int track, const unsigned char* sectorsFromIndex, int sectors);
  bool Plain(int track, int sectors) const;
  int PlaceOf(int track, int sector) const {
    if (sector < 1 || sector > kOrderSectors) return 0;
    return place[size_t(track)][size_t(sector - 1)];
  }
};

std::string SectorOrderPath(const std::string& image);
// false with the reason when the file cannot be read or understood (then the plain order holds).
bool LoadSectorOrder(const std::string& image, int sectors, SectorOrder* order, std::string* error);
// Written whole through the one atomic replacement; removed when every track is in the plain
// order.
bool SaveSectorOrder(const std::string& image, const SectorOrder& order, int tracks, int sectors,
                     std::string* error);

// The layout the Linux floppy driver gives a track it formats, whatever the format table says:
// sector 1 at place (track shift x cylinder + head shift x head) mod n, head shift (n + 5) / 6,
// track shift twice that plus 3, the others after it in turn.
void FloppyDriverLayout(int cylinder, int head, int sectors, unsigned char* sectorsFromIndex);
