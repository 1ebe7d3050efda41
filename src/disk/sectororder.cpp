/*
 * Keeps, for each track, the place from the index hole at which each sector lies, and stores it as
 * text beside the image. Lists of sectors in index order come from the text or from
 * FloppyDriverLayout; Lay inverts such a list into places, and SaveSectorOrder inverts it back.
 * Only tracks out of plain order are written, so loading starts from the plain order.
 */
#include "disk/sectororder.h"

#include <charconv>
#include <string_view>

#include "disk/sidefile.h"

void SectorOrder::Reset() {
  for (auto& track : place) {
    for (size_t s = 0; s < track.size(); ++s) track[s] = static_cast<unsigned char>(s);
  }
}

// The sectors 1, 3, 2 from the index become the places 0, 2, 1. Sectors the list does not name
// keep their plain place. The track number is not checked here, so the caller must keep it in
// range.
void SectorOrder::Lay(int track, const unsigned char* sectorsFromIndex, int sectors) {
  auto& t = place[size_t(track)];
  for (size_t s = 0; s < t.size(); ++s) t[s] = static_cast<unsigned char>(s);
  for (int i = 0; i < sectors && i < kOrderSectors; ++i) {
    const int sector = sectorsFromIndex[i];
    if (sector >= 1 && sector <= kOrderSectors)
      t[size_t(sector - 1)] = static_cast<unsigned char>(i);
  }
}

bool SectorOrder::Plain(int track, int sectors) const {
  for (int s = 0; s < sectors && s < kOrderSectors; ++s) {
    if (place[size_t(track)][size_t(s)] != s) return false;
  }
  return true;
}

std::string SectorOrderPath(const std::string& image) {
  return image + ".order";
}

namespace {

bool NextNumber(std::string_view& text, int* value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // from_chars skips no blanks itself and accepts a minus sign, so callers check the range.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (ec != std::errc()) return false;
  text.remove_prefix(size_t(end - text.data()));
  return true;
}

// "C:H S1 ... Sn" into order; false when it is not a whole permutation of 1..sectors.
bool ParseLine(std::string_view line, int sectors, SectorOrder* order) {
  int cylinder = 0, head = 0;
  if (!NextNumber(line, &cylinder) || line.empty() || line.front() != ':') return false;
  line.remove_prefix(1);
  if (!NextNumber(line, &head) || cylinder < 0 || cylinder >= kPlanTracks / 2 || head < 0 ||
      head > 1) {
    return false;
  }
  // Bounds the two arrays below before anything is stored in them.
  if (sectors < 1 || sectors > kOrderSectors) return false;
  unsigned char numbers[kOrderSectors];
  bool seen[kOrderSectors + 1] = {};
  for (int i = 0; i < sectors; ++i) {
    int s = 0;
    // As many distinct numbers as there are sectors, each within 1..sectors, make a whole
    // permutation.
    if (!NextNumber(line, &s) || s < 1 || s > sectors || seen[s]) return false;
    seen[s] = true;
    numbers[i] = static_cast<unsigned char>(s);
  }
  if (line.find_first_not_of(" \t\r") != std::string_view::npos) return false;
  // Reached only once the whole line has passed, so a bad line changes no track.
  order->Lay(cylinder * 2 + head, numbers, sectors);
  return true;
}

}  // namespace

bool LoadSectorOrder(const std::string& image, int sectors, SectorOrder* order,
                     std::string* error) {
  order->Reset();
  const std::string path = SectorOrderPath(image);
  std::string text;
  if (!ReadSideFile(path, &text, error)) return false;
  std::string_view rest = text;
  for (int number = 1; !rest.empty(); ++number) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Blank lines are skipped but still counted, which keeps the line number in the message right.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (!ParseLine(line, sectors, order)) {
      // Drops the tracks laid by earlier lines, so a failed load leaves the plain order and not
      // half a file.
      order->Reset();
      *error = path + ": line " + std::to_string(number) + ": not C:H and " +
               std::to_string(sectors) + " sector numbers";
      return false;
    }
  }
  return true;
}

bool SaveSectorOrder(const std::string& image, const SectorOrder& order, int tracks, int sectors,
                     std::string* error) {
  const std::string path = SectorOrderPath(image);
  std::string text;
  if (sectors < 1 || sectors > kOrderSectors) {
    *error = path + ": " + std::to_string(sectors) + " sectors a track cannot be kept";
    return false;
  }
  for (int t = 0; t < tracks && t < kPlanTracks; ++t) {
    if (order.Plain(t, sectors)) continue;
    unsigned char fromIndex[kOrderSectors] = {};
    for (int s = 1; s <= sectors; ++s) {
      // Needs distinct places below the sector count; a shared one would leave a 0 in the list,
      // which ParseLine refuses.
      fromIndex[order.PlaceOf(t, s)] = static_cast<unsigned char>(s);
    }
    text += std::to_string(t / 2) + ":" + std::to_string(t % 2);
    for (int i = 0; i < sectors; ++i) {
      text += ' ';
      text += std::to_string(fromIndex[i]);
    }
    text += "\n";
  }
  return SaveSideFile(path, text, error);
}

void FloppyDriverLayout(int cylinder, int head, int sectors, unsigned char* sectorsFromIndex) {
  // For 18 sectors the head shift is 3 and the track shift 9, so on cylinder 1, head 1 sector 1
  // lies at place 12 and sector 7 wraps round to place 0. The sector count must not be 0, since it
  // is the divisor.
  const int headShift = (sectors + 5) / 6;
  const int trackShift = 2 * headShift + 3;
  const int first = (trackShift * cylinder + headShift * head) % sectors;
  for (int i = 0; i < sectors; ++i) {
    sectorsFromIndex[(first + i) % sectors] = static_cast<unsigned char>(i + 1);
  }
}
