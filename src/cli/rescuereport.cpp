/*
 * Turns the sector states of a rescue into an account of what was lost, as text lines, JSON
 * members or a picture. SummariseRescue counts the states, walks the file system on a patched copy
 * of the image and assigns the missing sectors to the system area, to files or to neither.
 * RescueReportLines and RescueSummaryToJson only render that summary, so the two forms agree.
 * Throughout, rescue.states has one entry for each sector, indexed by logical sector number from
 * 0.
 */
#include "cli/rescuereport.h"

#include <algorithm>
#include <cstdio>

#include "engine/jobs/diskpicture.h"
#include "fat/fat12.h"

namespace {

constexpr ULONG kSectorBytes = 512;

// Makes a copy of the image that can be walked although sectors are absent; the image itself keeps
// its filler.
std::vector<BYTE> PatchedImage(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                               const RescueRecord& rescue) {
  std::vector<BYTE> patched(image.begin(), image.end());
  const std::vector<BYTE> view = RescueFatView(image, layout, rescue.states);
  // Copied first because it lands at the front of the image, where it would overwrite the boot
  // sector fields set below. The view must not be longer than the image.
  std::copy(view.begin(), view.end(), patched.begin());
  // A boot sector that never read leaves the files where the drive's layout says they are.
  constexpr size_t kBpbOffset = 11, kBpbBytes = 25;
  // Only bytes 11 to 35 are replaced, and only when sector 0 is not Read; a boot sector that was
  // read keeps its own values.
  if (!rescue.states.empty() && rescue.states[0] != RescueState::Read &&
      patched.size() >= kBpbOffset + kBpbBytes)
    std::copy_n(layout.raw.begin(), kBpbBytes, patched.begin() + kBpbOffset);
  // A directory sector that never read holds the filler, which walks as entries with names of
  // 0xF6 and the directory bit set: it is walked as deleted entries instead.
  constexpr size_t kEntryBytes = 32;
  // With 1 reserved sector and two FATs of 9 sectors the root directory starts at sector 19.
  const size_t firstRoot =
      size_t{layout.reservedSectors()} + size_t{layout.fats()} * layout.sectorsPerFat();
  // Runs to the end of the image, not just of the root directory, because subdirectories lie among
  // the data sectors. File data that was not read is blanked in the copy as well.
  for (size_t s = firstRoot; s < rescue.states.size() && (s + 1) * kSectorBytes <= patched.size();
       ++s) {
    if (rescue.states[s] == RescueState::Read) continue;
    BYTE* sector = patched.data() + s * kSectorBytes;
    std::fill_n(sector, kSectorBytes, BYTE{0});
    // 0xE5 marks each of the 16 entries as deleted. A first byte of 0 would mean the end of the
    // directory and hide the entries in later sectors.
    for (size_t e = 0; e < kSectorBytes; e += kEntryBytes) sector[e] = 0xE5;
  }
  return patched;
}

// Expects a sector below the first data sector. With the first FAT at sector 1 and 9 sectors per
// FAT, sector 10 gives (10 - 1) / 9 = 1, so "FAT 2"; the zero test avoids a division by zero.
std::string SystemOwner(const fatwalk::Layout& l, ULONG sector) {
  if (sector < l.firstFatSector) return "boot sector";
  if (sector < l.firstRootSector) {
    const ULONG copy = l.sectorsPerFat == 0 ? 0 : (sector - l.firstFatSector) / l.sectorsPerFat;
    return "FAT " + std::to_string(copy + 1);
  }
  return "root directory";
}

LostSector Lost(const fatwalk::Layout& l, ULONG sector, std::string owner) {
  return {sector, fatwalk::PlaceOfSector(l, sector), std::move(owner)};
}

// The files' sectors and how many of the file's bytes each holds.
void AddFileDamage(const fatwalk::Walk& walk, const RescueRecord& rescue, RescueSummary* s) {
  const fatwalk::Layout& l = walk.layout;
  for (const auto& entry : walk.entries) {
    FileDamage file{entry.path, entry.size, entry.directory, {}, 0, 0};
    ULONG offset = 0;
    for (USHORT cluster : entry.clusters) {
      // The offset advances in the loop header so that the continues below still move it on;
      // otherwise the bytes lost in later sectors would be counted from the wrong place.
      for (ULONG k = 0; k < l.sectorsPerCluster; ++k, offset += kSectorBytes) {
        // Clusters are numbered from 2: with data from sector 33 and one sector per cluster,
        // cluster 5 is sector 36.
        const ULONG sector = l.firstDataSector + ULONG{cluster - 2u} * l.sectorsPerCluster + k;
        if (sector >= rescue.states.size() || rescue.states[sector] == RescueState::Read) continue;
        // An untried sector may still be read on a later pass, so it is counted apart and adds
        // nothing to the bytes lost.
        if (rescue.states[sector] == RescueState::Untried) {
          ++file.untried;
          continue;
        }
        file.lost.push_back(Lost(l, sector, entry.path));
        if (entry.directory) {
          // A FAT directory's entry records a size of 0, so each lost sector counts in full.
          file.bytesLost += kSectorBytes;
        } else if (offset < entry.size) {
          // The last sector counts only up to the end of the file: of 1300 bytes the third sector,
          // at offset 1024, holds 276. A missing sector wholly past the end is still listed as
          // lost, with no bytes.
          file.bytesLost += std::min(kSectorBytes, entry.size - offset);
        }
      }
    }
    s->files.push_back(std::move(file));
  }
}

}  // namespace

fatwalk::Walk WalkRescued(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                          const RescueRecord& rescue) {
  const std::vector<BYTE> patched = PatchedImage(image, layout, rescue);
  // The same patching as in SummariseRescue, so both see the same files.
  return fatwalk::WalkImage(patched);
}

RescueSummary SummariseRescue(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                              const RescueRecord& rescue) {
  RescueSummary s;
  s.total = ULONG(rescue.states.size());
  s.passes = rescue.passesRun;
  for (ULONG i = 0; i < s.total; ++i) {
    if (rescue.states[i] == RescueState::Read) {
      ++s.read;
      // Pass 0 stands for sectors taken over from an earlier run's map, so these count as read but
      // not as rescued. readOnPass must be as long as states.
      if (rescue.readOnPass[i] > 1) ++s.rescued;
    } else if (rescue.states[i] == RescueState::Missing) {
      ++s.missing;
    } else {
      ++s.untried;
    }
  }
  s.missingThatMatter = MissingThatMatter(image, layout, rescue.states);
  const std::vector<BYTE> patched = PatchedImage(image, layout, rescue);
  const fatwalk::Walk walk = fatwalk::WalkImage(patched);
  s.walked = walk.valid;
  s.why = walk.why;
  fatwalk::Layout l;
  std::string why;
  if (walk.valid) {
    // Without a valid walk the places of sectors come from the drive's layout instead. If that
    // cannot be used either, the summary goes back with its counts and the reason, but without
    // lists of sectors.
    l = walk.layout;
  } else if (!fatwalk::LayoutFromParameters(std::span<const BYTE>(layout.raw.data(), 31), &l,
                                            &why)) {
    return s;
  }
  for (ULONG i = 0; i < s.total; ++i) {
    // Untried sectors appear only in the counts, not in these lists.
    if (rescue.states[i] != RescueState::Missing) continue;
    if (i < l.firstDataSector) {
      s.systemArea.push_back(Lost(l, i, SystemOwner(l, i)));
    } else if (walk.valid) {
      const auto owner = fatwalk::OwnerOfSector(walk, patched, i);
      // Sectors of files and directories are left out here because AddFileDamage lists them under
      // their owner.
      if (owner.area != fatwalk::Area::File && owner.area != fatwalk::Area::Directory)
        s.elsewhere.push_back(Lost(l, i, fatwalk::DescribeOwner(walk, owner)));
    } else {
      s.elsewhere.push_back(Lost(l, i, "unknown (no file system)"));
    }
  }
  if (walk.valid) AddFileDamage(walk, rescue, &s);
  return s;
}

namespace {

std::string PlaceText(const LostSector& lost) {
  char text[80];
  std::snprintf(text, sizeof text, "cylinder %u, head %u, sector %u", lost.place.cylinder,
                lost.place.head, lost.place.sector);
  return text;
}

std::string Places(const std::vector<LostSector>& lost) {
  std::string text;
  for (const auto& l : lost) text += (text.empty() ? "" : "; ") + PlaceText(l);
  return text;
}

}  // namespace

// Renders the summary one line at a time without output of its own; the caller prints the lines.
std::vector<std::string> RescueReportLines(const RescueSummary& s) {
  std::vector<std::string> lines;
  char line[256];
  // The casts make the arguments fit %lu whatever type ULONG is.
  std::snprintf(line, sizeof line,
                "%lu sectors: %lu read (%lu of them on later passes), %lu missing, %lu not tried; "
                "%u passes",
                static_cast<unsigned long>(s.total), static_cast<unsigned long>(s.read),
                static_cast<unsigned long>(s.rescued), static_cast<unsigned long>(s.missing),
                static_cast<unsigned long>(s.untried), s.passes);
  lines.push_back(line);
  if (s.systemArea.empty()) {
    lines.push_back("System area: intact");
  } else {
    lines.push_back("System area: damaged");
    for (const auto& l : s.systemArea) lines.push_back("  " + PlaceText(l) + ": " + l.owner);
  }
  if (!s.walked) lines.push_back("Files: not known (" + s.why + ")");
  if (s.walked) lines.push_back("Files:");
  for (const auto& f : s.files) {
    const std::string kind =
        f.directory ? " (directory)" : " (" + std::to_string(f.size) + " bytes)";
    if (f.intact()) {
      lines.push_back("  intact   " + f.path + kind);
      continue;
    }
    const std::string untried =
        std::to_string(f.untried) + (f.untried == 1 ? " sector" : " sectors") + " not tried yet";
    // Nothing is lost yet, only unread, so the file is not called damaged. One missing sector is
    // enough for DAMAGED, and the untried ones are then added at the end of its line.
    if (f.lost.empty()) {
      lines.push_back("  not yet  " + f.path + kind + ": " + untried);
      continue;
    }
    lines.push_back("  DAMAGED  " + f.path + kind + ": " + std::to_string(f.lost.size()) +
                    (f.lost.size() == 1 ? " sector, " : " sectors, ") +
                    std::to_string(f.bytesLost) + " bytes lost: " + Places(f.lost) +
                    (f.untried > 0 ? "; " + untried : ""));
  }
  for (const auto& l : s.elsewhere)
    lines.push_back("Missing, not in a file: " + PlaceText(l) + ": " + l.owner);
  if (s.complete()) {
    lines.push_back("Complete: every sector of the system area and of the files was read.");
  } else {
    lines.push_back(
        "Incomplete: " + std::to_string(s.missingThatMatter) +
        " sectors of the system area or of files are not in the image (filled with 0xF6).");
  }
  return lines;
}

namespace {
// Writes only the array, so the caller must have written its key just before.
void LostToJson(JsonWriter& json, const std::vector<LostSector>& lost) {
  json.BeginArray();
  for (const auto& l : lost)
    json.BeginObject()
        .Key("logical")
        .Number(l.logical)
        .Key("cylinder")
        .Number(l.place.cylinder)
        .Key("head")
        .Number(l.place.head)
        .Key("sector")
        .Number(l.place.sector)
        .Key("belongs_to")
        .String(l.owner)
        .EndObject();
  json.EndArray();
}
}  // namespace

// Adds members to an object the caller has opened and will close.
void RescueSummaryToJson(JsonWriter& json, const RescueSummary& s) {
  json.Key("complete").Bool(s.complete());
  json.Key("passes").Number(s.passes);
  json.Key("sectors_total").Number(s.total);
  json.Key("sectors_read").Number(s.read);
  json.Key("sectors_rescued").Number(s.rescued);
  json.Key("sectors_missing").Number(s.missing);
  json.Key("sectors_untried").Number(s.untried);
  json.Key("missing_that_matter").Number(s.missingThatMatter);
  json.Key("system_area");
  LostToJson(json, s.systemArea);
  json.Key("files").BeginArray();
  for (const auto& f : s.files) {
    json.BeginObject()
        .Key("path")
        .String(f.path)
        .Key("directory")
        .Bool(f.directory)
        .Key("size")
        .Number(f.size)
        .Key("intact")
        .Bool(f.intact())
        .Key("bytes_lost")
        .Number(f.bytesLost)
        .Key("untried")
        .Number(f.untried)
        .Key("missing");
    // This array is the value of the "missing" key that ends the chain above, so nothing may be
    // written between them.
    LostToJson(json, f.lost);
    json.EndObject();
  }
  json.EndArray();
  json.Key("missing_elsewhere");
  LostToJson(json, s.elsewhere);
}

// Draws from the image as rescued, not from the patched copy, with the disk's geometry taken from
// the layout.
std::string RescuePicture(std::span<const BYTE> image, const BIOSPARAMETERBLOCK& layout,
                          const RescueRecord& rescue) {
  using namespace diskcolour;
  return DiskPictureSvg(layout.mediumCylinders(), layout.heads(), layout.sectorsPerTrack(),
                        RescueFills(image, layout, rescue),
                        {kReadFirst, kSystem, kMissing, kMissingFree, kUntried, kRescuedLater});
}
