/*
 * Turns the image held in the job record into catalog data. Digests, medium name and OEM text come
 * straight from the bytes, so they are set even when no file system is found. One walk of the FAT
 * structure supplies label, serial and file list, while the rescue summary supplies what was lost;
 * the two are joined by file path.
 */
#include "cli/archive_describe.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/commands.h"
#include "cli/digests.h"
#include "cli/report.h"
#include "cli/rescuereport.h"
#include "cli/sha256.h"
#include "engine/jobrecord.h"
#include "engine/jobs/rescue.h"
#include "fatcore/media.h"

namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string OemName(std::span<const BYTE> image) {
  std::string oem;
  // Stops early on an image shorter than 11 bytes. A NUL becomes '?' like other unprintable bytes,
  // so only trailing spaces are trimmed.
  for (size_t i = 3; i < 11 && i < image.size(); ++i)
    oem += image[i] >= 0x20 && image[i] < 0x7F ? char(image[i]) : '?';
  return Trimmed(oem);
}

// The file's bytes as its chain holds them in the image, up to its size.
std::string FileSha256(std::span<const BYTE> image, const fatwalk::Layout& l,
                       const fatwalk::Entry& entry) {
  std::vector<BYTE> bytes;
  const ULONG clusterBytes = ULONG{l.sectorsPerCluster} * l.bytesPerSector;
  for (USHORT cluster : entry.clusters) {
    // An empty file takes no bytes, and a chain longer than the size is cut here.
    if (bytes.size() >= entry.size) break;
    // Data clusters count from 2: with 512-byte sectors, 2 per cluster and data from sector 12,
    // cluster 5 starts at (12 + 3 * 2) * 512 = 9216.
    const size_t at =
        (l.firstDataSector + size_t(cluster - 2) * l.sectorsPerCluster) * l.bytesPerSector;
    if (at >= image.size()) break;
    // The last cluster gives only what the size still needs: 1500 bytes in 1024-byte clusters are
    // taken as 1024, then 476.
    const size_t take =
        std::min({size_t{clusterBytes}, size_t{entry.size} - bytes.size(), image.size() - at});
    bytes.insert(bytes.end(), image.begin() + long(at), image.begin() + long(at + take));
  }
  return Sha256Hex(bytes);
}

void DescribeFiles(std::span<const BYTE> image, const fatwalk::Walk& walk,
                   const RescueSummary& summary, std::vector<FileRecord>* files) {
  // Points into summary.files, which must stay unchanged while the map is used.
  std::map<std::string, const FileDamage*> damage;
  for (const auto& f : summary.files) damage[f.path] = &f;
  for (const auto& entry : walk.entries) {
    FileRecord f;
    f.path = entry.path;
    f.directory = entry.directory;
    f.size = entry.size;
    f.date = DosDateText(entry.date);
    f.time = DosTimeText(entry.time);
    f.attributes = AttributeLetters(entry.attributes);
    if (!entry.directory) f.sha256 = FileSha256(image, walk.layout, entry);
    // Files the summary does not list keep the record's default values.
    if (const auto it = damage.find(entry.path); it != damage.end()) {
      f.intact = it->second->intact();
      for (const auto& lost : it->second->lost) f.lostSectors.push_back(lost.logical);
    }
    files->push_back(std::move(f));
  }
}

}  // namespace

void DescribeImage(ImageRecord* e, std::vector<FileRecord>* files) {
  const std::span<const BYTE> image = ImageBytes();
  const Digests digests = DigestsOf(image);
  e->crc32 = digests.crc32;
  e->md5 = digests.md5;
  e->sha1 = digests.sha1;
  e->sha256 = digests.sha256;
  e->medium = MediumNameOfKilobytes(Job.Image.SourceBpb.sizeKb());
  e->oem = OemName(image);
  e->passes = Rescue.passesRun;
  const fatwalk::Walk walk = WalkRescued(image, Job.Image.SourceBpb, Rescue);
  const RescueSummary summary = SummariseRescue(image, Job.Image.SourceBpb, Rescue);
  if (walk.valid) {
    e->label = walk.label;
    if (walk.hasSerial) {
      char serial[16];
      std::snprintf(serial, sizeof serial, "%04X-%04X", unsigned(walk.serial >> 16),
                    unsigned(walk.serial & 0xFFFF));
      e->serial = serial;
    }
    // Adds to the count, as damagedFiles is appended to below, so each diskette needs a fresh
    // record.
    for (const auto& entry : walk.entries) e->files += entry.directory ? 0 : 1;
    e->bytesUsed = walk.usedClusters * walk.layout.sectorsPerCluster * walk.layout.bytesPerSector;
    DescribeFiles(image, walk, summary, files);
  }
  e->badSectors = summary.missing;
  e->complete = summary.complete();
  for (const auto& f : summary.files)
    if (!f.intact()) e->damagedFiles.push_back(f.path);
}
