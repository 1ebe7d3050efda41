// The picture of a diskette by sector state: one panel a head, cylinders across, sectors down.
// The colours and the SVG are shared by the command line's rescue picture and the desktop's
// live map, so that a colour means the same everywhere.
#pragma once

#include <span>
#include <string>
#include <vector>

struct SectorColour {
  const char* fill;
  const char* meaning;
};

namespace diskcolour {
inline constexpr SectorColour kReadFirst{"#43a047", "read on the first pass"};
inline constexpr SectorColour kSystem{"#5e35b1", "system area, read"};
inline constexpr SectorColour kMissing{"#e53935", "missing"};
inline constexpr SectorColour kMissingFree{"#f8bbd0", "missing, free (not gone back for)"};
inline constexpr SectorColour kUntried{"#bdbdbd", "not tried"};
// Rescued on later passes: one shade of blue each, darker the later.
inline constexpr const char* kRescuedShades[] = {"#90caf9", "#42a5f5", "#1e88e5", "#1565c0",
                                                 "#0d47a1"};
inline constexpr SectorColour kRescuedLater{"#90caf9",
                                            "rescued on pass 2 (darker blue: later passes)"};
// The other jobs' states.
inline constexpr SectorColour kRead{"#43a047", "read"};
inline constexpr SectorColour kWritten{"#00897b", "written"};
inline constexpr SectorColour kCompared{"#7cb342", "compared, equal"};
inline constexpr SectorColour kFailed{"#e53935", "failed"};
inline constexpr SectorColour kRetried{"#fb8c00", "failed, then retried"};
inline constexpr SectorColour kFreeNotRead{"#d7ccc8", "free, not read (Fast mode)"};
inline constexpr SectorColour kNotYet{"#f5f5f5", "not yet"};
}  // namespace diskcolour

// The SVG of a disk of cylinders x heads x perTrack sectors; fills[s] colours logical sector s
// (sectors beyond fills are left out); the legend below the panels, in its order.
std::string DiskPictureSvg(int cylinders, int heads, int perTrack,
                           std::span<const char* const> fills,
                           const std::vector<SectorColour>& legend);
