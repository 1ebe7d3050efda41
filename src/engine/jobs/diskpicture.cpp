/*
 * Builds an SVG text with one panel of square cells for each head and the legend underneath. The
 * sizes are worked out first because the root element needs them, then the elements are appended
 * in drawing order. Fills and meanings are inserted unescaped, so they must already be valid SVG
 * text.
 */
#include "engine/jobs/diskpicture.h"

#include <cstdio>

std::string DiskPictureSvg(int cylinders, int heads, int perTrack,
                           std::span<const char* const> fills,
                           const std::vector<SectorColour>& legend) {
  constexpr int kCell = 8, kMargin = 24, kGap = 24;
  const int panelWidth = cylinders * kCell;
  // For 80 cylinders and 2 heads: 48 + 2 * 640 + 24 = 1352.
  const int width = kMargin * 2 + heads * panelWidth + (heads - 1) * kGap;
  const int legendTop = kMargin + perTrack * kCell + 16;
  // Seven legend rows of 16 are allowed for; with 18 sectors a track, 184 + 112 + 24 = 320.
  const int height = legendTop + 7 * 16 + kMargin;
  std::string svg;
  char piece[256];
  std::snprintf(piece, sizeof piece,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                "font-family=\"sans-serif\" font-size=\"11\">\n<rect width=\"100%%\" "
                "height=\"100%%\" fill=\"white\"/>\n",
                width, height);
  svg += piece;
  for (int h = 0; h < heads; ++h) {
    const int left = kMargin + h * (panelWidth + kGap);
    std::snprintf(piece, sizeof piece,
                  "<text x=\"%d\" y=\"%d\">head %d: cylinders 0 to %d across, sectors 1 to %d "
                  "down</text>\n",
                  left, kMargin - 8, h, cylinders - 1, perTrack);
    svg += piece;
    for (int c = 0; c < cylinders; ++c) {
      for (int k = 0; k < perTrack; ++k) {
        // Sectors count fastest, then heads, then cylinders: with 2 heads and 18 sectors, cylinder
        // 1, head 1, k 0 is (1 * 2 + 1) * 18 = 54.
        const size_t s = (size_t(c) * size_t(heads) + size_t(h)) * size_t(perTrack) + size_t(k);
        if (s >= fills.size()) continue;
        std::snprintf(piece, sizeof piece,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\" "
                      "stroke=\"white\" stroke-width=\"0.5\"/>\n",
                      left + c * kCell, kMargin + k * kCell, kCell, kCell, fills[s]);
        svg += piece;
      }
    }
  }
  int y = legendTop;
  for (const SectorColour& entry : legend) {
    // SVG places text by its baseline, so y + 9 lines it up with the bottom of the swatch.
    std::snprintf(piece, sizeof piece,
                  "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"%s\"/><text x=\"%d\" "
                  "y=\"%d\">%s</text>\n",
                  kMargin, y, entry.fill, kMargin + 16, y + 9, entry.meaning);
    svg += piece;
    y += 16;
  }
  svg += "</svg>\n";
  return svg;
}
