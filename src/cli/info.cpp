// info: what a diskette or image file holds, by its FAT.
#include <array>
#include <cstdio>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/report.h"
#include "cli/standardimage.h"
#include "cli/terminal.h"
#include "disk/drivemap.h"
#include "disk/services.h"
#include "engine/jobrecord.h"
#include "fat/fatwalk.h"
#include "fatcore/media.h"
#include "image/archival.h"
#include "image/imageformat.h"

namespace {

// Joins runs of consecutive numbers: 0, 1, 2, 5, 7, 8 becomes "0-2, 5, 7-8". The tracks have to be
// in ascending order, as a run grows only while the next number is exactly one higher. An empty
// list gives "none".
std::string TrackRanges(const std::vector<ULONG>& tracks) {
  std::string text;
  for (size_t i = 0; i < tracks.size();) {
    size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(tracks[i]);
    if (j > i) {
      text += '-';
      text += std::to_string(tracks[j]);
    }
    i = j + 1;
  }
  return text.empty() ? "none" : text;
}

// The format of an image file by its first bytes: "vmdisk" or "raw".
std::string FileFormatOf(const std::string& path) {
  // The tests go from the vmdisk header to the archival formats, which also look at the path, and
  // whatever neither knows is "raw". A file that cannot be opened gives an empty string.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  std::array<BYTE, 32> header{};
  const size_t n = std::fread(header.data(), 1, header.size(), f);
  std::fclose(f);
  // A file shorter than the header must not be judged by the zeros that fill the rest of the
  // array.
  if (n >= sizeof(VMDISKHEADER) &&
      VmdiskGeometry(std::span<const BYTE, sizeof(VMDISKHEADER)>(header.data(), 8)))
    return "vmdisk";
  if (const ArchivalFormat* archival = ArchivalFormatOf(std::span(header.data(), n), path))
    return archival->name;
  return "raw";
}

// For a diskette: the read job clears the source's bad marks in the image, so the FATs are
// read once more from the drive to show them. Empty when that read fails.
std::vector<BYTE> FatAsOnDiskette(const std::string& drive, const fatwalk::Layout& layout) {
  std::vector<BYTE> fats;
  HFILE handle = 0;
  USHORT action = 0;
  // Opens the drive as a whole rather than a file on it, and denies others writing while the FATs
  // are read.
  if (DosOpen(drive.c_str(), &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
              OPEN_FLAGS_DASD | OPEN_SHARE_DENYWRITE, 0) != NO_ERROR)
    return fats;
  // Reads from sector 0 up to the root directory, so an offset in this area is the same offset in
  // the image. A root directory at sector 7 makes it 3584 bytes. The length is passed on as a
  // USHORT and has to stay below 64 KB.
  std::vector<BYTE> area(layout.firstRootSector * 512u);
  USHORT got = 0;
  // A short read counts as a failure, so the caller gets the whole area or nothing.
  if (DosRead(handle, area.data(), static_cast<USHORT>(area.size()), &got) == NO_ERROR &&
      got == area.size())
    fats = std::move(area);
  DosClose(handle);
  return fats;
}

// What stands behind a drive operand ("A: /dev/fd0 (floppy driver, detected)"), else "".
std::string DeviceOf(const std::string& source) {
  if (!IsDriveName(source)) return "";
  const DriveMap map = InstalledDrives();
  // Clearing bit 0x20 turns a small drive letter into a capital: 'a' is 0x61 and becomes 0x41,
  // 'A'.
  const DriveDescription* drive = map.Find(static_cast<char>(source[0] & ~0x20));
  return drive ? DescribeDrive(*drive) : "";
}

}  // namespace

// Loads the source through the session, walks its FAT and prints the result as JSON or as text.
// Once the load has succeeded the command ends with kExitDone, even for a medium without a file
// system.
int RunInfo(Session& session) {
  const Options& o = session.options();
  const std::string source = o.operands[0];
  const int status = session.Finish(session.Load(source), "read");
  if (status != kExitDone) return Result(session, "info", status);
  // The image itself, unless a diskette's FATs as they are on it have to replace the image's.
  std::span<const BYTE> image = ImageBytes();
  std::vector<BYTE> patched;
  fatwalk::Walk walk = fatwalk::WalkImage(image);
  if (walk.valid && IsDriveName(source)) {
    const std::vector<BYTE> fats = FatAsOnDiskette(DriveOf(source), walk.layout);
    const size_t from = walk.layout.firstFatSector * 512u;
    // Also false for the empty vector of a failed read; the report then rests on the image's own
    // FATs.
    if (fats.size() > from) {
      // The sectors before the first FAT stay as the image has them. The copy leaves Job.Image
      // unchanged.
      patched.assign(image.begin(), image.end());
      std::copy(fats.begin() + static_cast<long>(from), fats.end(),
                patched.begin() + static_cast<long>(from));
      // From here image points into patched, which therefore has to live as long as the report.
      // The walk is repeated so that its counts include the bad marks just copied in.
      image = patched;
      walk = fatwalk::WalkImage(image);
    }
  }
  const BIOSPARAMETERBLOCK& bpb = Job.Image.SourceBpb;
  const ULONG sizeKb = Job.Image.ImageEnd >> 10;
  const std::string format = IsDriveName(source) ? "diskette" : FileFormatOf(FileToOpen(source));
  const std::string device = DeviceOf(source);
  // Needs the walk and the bytes it was made from, so it comes after the FATs have been replaced.
  const std::vector<ULONG> fast = fatwalk::FastTracks(walk, image);
  const auto bad = fatwalk::BadClusters(walk, image);
  const USHORT heads = bpb.heads(), spt = bpb.sectorsPerTrack();
  const USHORT cylinders = bpb.mediumCylinders();
  // Counts each side of a cylinder: 80 cylinders with 2 heads make 160 tracks.
  const ULONG tracks = ULONG{cylinders} * heads;
  // High word first, four digits each: 0x1234ABCD becomes "1234-ABCD". Stays empty without a
  // serial, which is why both outputs test hasSerial before using it.
  char serial[16] = "";
  if (walk.hasSerial)
    std::snprintf(serial, sizeof serial, "%04X-%04X", walk.serial >> 16, walk.serial & 0xFFFF);

  if (o.json) {
    JsonWriter json;
    json.BeginObject()
        .Key("command")
        .String("info")
        .Key("status")
        .Number(0)
        .Key("source")
        .String(source)
        .Key("medium")
        .String(MediumNameOfKilobytes(sizeKb))
        .Key("size_kb")
        .Number(sizeKb)
        .Key("cylinders")
        .Number(cylinders)
        .Key("heads")
        .Number(heads)
        .Key("sectors_per_track")
        .Number(spt)
        .Key("format")
        .String(format);
    if (!device.empty()) json.Key("device").String(device);
    json.Key("file_system").Bool(walk.valid);
    // Without a file system the fields of the walk are left out and "why" stands in their place;
    // "tracks" follows in both cases.
    if (walk.valid) {
      json.Key("label").String(walk.label);
      json.Key("serial");
      if (walk.hasSerial)
        json.String(serial);
      else
        json.Null();
      // Cluster numbers begin at 2, so an endCluster of 715 means 713 clusters.
      json.Key("cluster_bytes")
          .Number(walk.layout.sectorsPerCluster * 512)
          .Key("clusters")
          .Number(walk.layout.endCluster - 2)
          .Key("used")
          .Number(walk.usedClusters)
          .Key("free")
          .Number(walk.freeClusters)
          .Key("bad")
          .Number(walk.badClusters)
          .Key("lost")
          .Number(walk.lostClusters)
          .Key("files")
          .Number(static_cast<long long>(walk.entries.size()));
      json.Key("bad_clusters").BeginArray();
      for (const auto& b : bad) {
        json.BeginObject().Key("cluster").Number(b.cluster).Key("files").BeginArray();
        // The entries of a bad cluster are indices into walk.entries, not names.
        for (int e : b.entries) json.String(walk.entries[static_cast<size_t>(e)].path);
        json.EndArray().EndObject();
      }
      json.EndArray();
      json.Key("damage").BeginArray();
      for (const auto& d : walk.damage)
        json.BeginObject().Key("path").String(d.path).Key("what").String(d.what).EndObject();
      json.EndArray();
      json.Key("fast_tracks").BeginArray();
      for (ULONG t : fast) json.Number(t);
      json.EndArray();
    } else {
      json.Key("why").String(walk.why);
    }
    json.Key("tracks").Number(tracks);
    FailureToJson(json, session, kExitDone);
    json.EndObject();
    PrintJson(json);
    return kExitDone;
  }
  std::printf("Source:        %s (%s)\n", TerminalText(source).c_str(), format.c_str());
  if (!device.empty()) std::printf("Device:        %s\n", TerminalText(device).c_str());
  std::printf("Medium:        %s, %lu KB\n",
              *MediumNameOfKilobytes(sizeKb) ? MediumNameOfKilobytes(sizeKb) : "unknown",
              static_cast<unsigned long>(sizeKb));
  std::printf("Geometry:      %u cylinders, %u heads, %u sectors per track\n", cylinders, heads,
              spt);
  // The geometry is still reported for such a medium, but all that follows rests on a valid walk.
  if (!walk.valid) {
    std::printf("File system:   none (%s)\n", TerminalText(walk.why).c_str());
    return kExitDone;
  }
  std::printf("Label:         %s\n",
              walk.label.empty() ? "(none)" : TerminalText(walk.label).c_str());
  std::printf("Serial number: %s\n", walk.hasSerial ? serial : "(none)");
  std::printf(
      "Clusters:      %u of %u bytes: %lu in use, %lu free, %lu bad", walk.layout.endCluster - 2u,
      walk.layout.sectorsPerCluster * 512u, static_cast<unsigned long>(walk.usedClusters),
      static_cast<unsigned long>(walk.freeClusters), static_cast<unsigned long>(walk.badClusters));
  // The Clusters line is still open here; the newline at the start of the next output ends it,
  // whether or not lost clusters are added.
  if (walk.lostClusters) std::printf(", %lu lost", static_cast<unsigned long>(walk.lostClusters));
  std::printf("\nFiles:         %zu (directories included)\n", walk.entries.size());
  for (const auto& b : bad) {
    std::printf("Bad cluster %u:", b.cluster);
    // A bad cluster that belongs to no file is still listed, and says so.
    if (b.entries.empty()) std::printf(" no file");
    for (int e : b.entries)
      std::printf(" %s", TerminalText(walk.entries[static_cast<size_t>(e)].path).c_str());
    std::printf("\n");
  }
  for (const auto& d : walk.damage)
    std::printf("Damage:        %s: %s\n", TerminalText(d.path).c_str(),
                TerminalText(d.what).c_str());
  std::printf("Fast mode:     %zu of %lu tracks: %s\n", fast.size(),
              static_cast<unsigned long>(tracks), TrackRanges(fast).c_str());
  return kExitDone;
}
