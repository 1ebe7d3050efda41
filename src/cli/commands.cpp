#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/fatwalk.h"
#include "cli/json.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"
#include "engine/media.h"
#include "fat/relayout.h"
#include "image/imageformat.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::span<const BYTE> ImageBytes() {
  return {Job.Image.begin(), Job.Image.ImageEnd};
}

void PrintJson(const JsonWriter& json) {
  std::printf("%s\n", json.text().c_str());
}

void NotesToJson(JsonWriter& json, const std::vector<SectorNote>& notes) {
  json.Key("sectors").BeginArray();
  for (const auto& n : notes) {
    json.BeginObject()
        .Key("cylinder")
        .Number(n.cylinder)
        .Key("head")
        .Number(n.head)
        .Key("sector")
        .Number(n.sector)
        .Key("belongs_to")
        .String(n.owner)
        .Key("done")
        .String(n.action)
        .EndObject();
  }
  json.EndArray();
}

// The report of sectors that were not transferred as they should have been.
void PrintNotes(Session& session) {
  if (session.notes().empty()) return;
  session.console().Say("Sectors not transferred as read or written:");
  for (const auto& n : session.notes()) {
    char line[512];
    std::snprintf(line, sizeof line, "  cylinder %u, head %u, sector %u: %s - %s", n.cylinder,
                  n.head, n.sector, n.owner.c_str(), n.action.c_str());
    session.console().Say(line);
  }
}

int Result(Session& session, const char* command, int status) {
  if (session.options().json) {
    JsonWriter json;
    json.BeginObject().Key("command").String(command).Key("status").Number(status);
    if (status != kExitDone) json.Key("message").String(session.message());
    NotesToJson(json, session.notes());
    json.EndObject();
    PrintJson(json);
  } else {
    PrintNotes(session);
  }
  return status;
}

// Asks for a diskette change; false when the user stops (q, or the end of input).
bool AskForDiskette(Session& session, const std::string& what, const std::string& drive) {
  std::string line;
  if (!session.console().ReadLine(
          "Insert " + what + " in " + drive + " and press Enter (q to stop): ", &line))
    return false;
  return line != "q" && line != "Q";
}

}  // namespace

const char* MediumName(ULONG sizeKb) {
  switch (sizeKb) {
    case 360:
      return "360K";
    case 720:
      return "720K";
    case 1200:
      return "1.2M";
    case 1440:
      return "1.44M";
  }
  return "";
}

int RunRead(Session& session) {
  const auto& ops = session.options().operands;
  int status = session.Finish(session.ReadDiskette(DriveOf(ops[0])), "read");
  if (status == kExitDone && ops.size() == 2)
    status = session.Finish(session.WriteImageFile(ops[1]), "save");
  return Result(session, "read", status);
}

int RunWrite(Session& session) {
  const Options& o = session.options();
  const std::string source = o.operands[0], target = DriveOf(o.operands[1]);
  const char* command = o.command == Command::Copy ? "copy" : "write";
  int status = session.Finish(session.Load(source), "read");
  if (status != kExitDone) return Result(session, command, status);
  const bool sameDrive = IsDriveName(source) && DriveOf(source) == target;
  for (int copy = 1; copy <= o.copies && status == kExitDone; ++copy) {
    std::string what = "the target diskette";
    if (o.copies > 1)
      what = "target diskette " + std::to_string(copy) + " of " + std::to_string(o.copies);
    if ((copy > 1 || sameDrive) && !AskForDiskette(session, what, target)) {
      status = session.Report("stopped before " + what, kExitStopped);
      break;
    }
    status = session.Finish(session.WriteDiskette(target), "write");
    if (status == kExitDone && o.copies > 1 && !o.quiet)
      session.console().Say("Copy " + std::to_string(copy) + " of " + std::to_string(o.copies) +
                            " done.");
  }
  return Result(session, command, status);
}

namespace {

// Sectors whose bytes differ between two images of the same layout, with what they belong to.
// Boot sector bytes 0 to 42 never count, as in the compare jobs; in Fast mode neither do free
// and bad clusters of the source, which the compare did not look at.
std::vector<SectorNote> ExplainDifferences(std::span<const BYTE> source,
                                           std::span<const BYTE> target, bool exact) {
  std::vector<SectorNote> notes;
  const fatwalk::Walk walk = fatwalk::WalkImage(source);
  if (!walk.valid) return notes;
  const ULONG sectors = static_cast<ULONG>(std::min(source.size(), target.size()) / 512);
  for (ULONG s = 0; s < sectors; ++s) {
    const ULONG from = s == 0 ? 43 : 0;
    if (std::memcmp(source.data() + s * 512 + from, target.data() + s * 512 + from, 512 - from) ==
        0)
      continue;
    const auto owner = fatwalk::OwnerOfSector(walk, source, s);
    if (!exact && (owner.area == fatwalk::Area::Free || owner.area == fatwalk::Area::Bad)) continue;
    const auto place = fatwalk::PlaceOfSector(walk.layout, s);
    notes.push_back({place.cylinder, place.head, place.sector, fatwalk::DescribeOwner(walk, owner),
                     "differs", 0});
  }
  return notes;
}

}  // namespace

int RunCompare(Session& session) {
  const Options& o = session.options();
  const std::string source = o.operands[0], target = o.operands[1];
  int status = session.Finish(session.Load(source), "read");
  if (status != kExitDone) return Result(session, "compare", status);
  const std::vector<BYTE> sourceBytes(ImageBytes().begin(), ImageBytes().end());
  if (IsDriveName(source) && IsDriveName(target) && DriveOf(source) == DriveOf(target) &&
      !AskForDiskette(session, "the second diskette", DriveOf(target)))
    return Result(session, "compare", kExitStopped);
  status = session.Finish(IsDriveName(target) ? session.CompareDiskette(DriveOf(target))
                                              : session.CompareImageFile(target),
                          "compare");
  std::vector<SectorNote> differences;
  std::string explainNote;
  if (status == kExitDiffer && o.explain) {
    // Reading the target once more replaces the image; the source's bytes are kept above.
    const int again = session.Finish(session.Load(target), "read");
    if (again != kExitDone) {
      explainNote = "the target could not be read again";
    } else if (Job.Image.ImageEnd != sourceBytes.size()) {
      explainNote = "the two are different media; no sector list";
    } else {
      differences =
          ExplainDifferences(sourceBytes, ImageBytes(), Job.Settings.ExactMode.load(kRelaxed) != 0);
    }
  }
  if (o.json) {
    JsonWriter json;
    json.BeginObject()
        .Key("command")
        .String("compare")
        .Key("status")
        .Number(status)
        .Key("equal")
        .Bool(status == kExitDone);
    if (o.explain && status == kExitDiffer) {
      json.Key("differences").BeginArray();
      for (const auto& d : differences)
        json.BeginObject()
            .Key("cylinder")
            .Number(d.cylinder)
            .Key("head")
            .Number(d.head)
            .Key("sector")
            .Number(d.sector)
            .Key("belongs_to")
            .String(d.owner)
            .EndObject();
      json.EndArray();
      if (!explainNote.empty()) json.Key("note").String(explainNote);
    }
    NotesToJson(json, session.notes());
    json.EndObject();
    PrintJson(json);
    return status;
  }
  if (status == kExitDone && !o.quiet) std::printf("equal\n");
  if (status == kExitDiffer) {
    std::printf("different\n");
    if (!explainNote.empty()) std::printf("  (%s)\n", explainNote.c_str());
    for (const auto& d : differences)
      std::printf("  cylinder %u, head %u, sector %u: %s\n", d.cylinder, d.head, d.sector,
                  d.owner.c_str());
  }
  PrintNotes(session);
  return status;
}

namespace {

std::string TrackRanges(const std::vector<ULONG>& tracks) {
  std::string text;
  for (size_t i = 0; i < tracks.size();) {
    size_t j = i;
    while (j + 1 < tracks.size() && tracks[j + 1] == tracks[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(tracks[i]);
    if (j > i) text += "-" + std::to_string(tracks[j]);
    i = j + 1;
  }
  return text.empty() ? "none" : text;
}

// The format of an image file by its first bytes: "vmdisk" or "raw".
std::string FileFormatOf(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  std::array<BYTE, sizeof(VMDISKHEADER)> header{};
  const size_t n = std::fread(header.data(), 1, header.size(), f);
  std::fclose(f);
  if (n == header.size() && VmdiskGeometry(header)) return "vmdisk";
  return "raw";
}

// For a diskette: the read job clears the source's bad marks in the image, so the FATs are
// read once more from the drive to show them. Empty when that read fails.
std::vector<BYTE> FatAsOnDiskette(const std::string& drive, const fatwalk::Layout& layout) {
  std::vector<BYTE> fats;
  HFILE handle = 0;
  USHORT action = 0;
  if (DosOpen(drive.c_str(), &handle, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
              OPEN_FLAGS_DASD | OPEN_SHARE_DENYWRITE, 0) != NO_ERROR)
    return fats;
  std::vector<BYTE> area(layout.firstRootSector * 512u);
  USHORT got = 0;
  if (DosRead(handle, area.data(), static_cast<USHORT>(area.size()), &got) == NO_ERROR &&
      got == area.size())
    fats = std::move(area);
  DosClose(handle);
  return fats;
}

}  // namespace

int RunInfo(Session& session) {
  const Options& o = session.options();
  const std::string source = o.operands[0];
  const int status = session.Finish(session.Load(source), "read");
  if (status != kExitDone) return Result(session, "info", status);
  std::vector<BYTE> image(ImageBytes().begin(), ImageBytes().end());
  fatwalk::Walk walk = fatwalk::WalkImage(image);
  if (walk.valid && IsDriveName(source)) {
    const std::vector<BYTE> fats = FatAsOnDiskette(DriveOf(source), walk.layout);
    const size_t from = walk.layout.firstFatSector * 512u;
    if (fats.size() > from) {
      std::copy(fats.begin() + static_cast<long>(from), fats.end(),
                image.begin() + static_cast<long>(from));
      walk = fatwalk::WalkImage(image);
    }
  }
  const BIOSPARAMETERBLOCK& bpb = Job.Image.SourceBpb;
  const ULONG sizeKb = Job.Image.ImageEnd >> 10;
  const std::string format = IsDriveName(source) ? "diskette" : FileFormatOf(source);
  const std::vector<ULONG> fast = fatwalk::FastTracks(walk, image);
  const auto bad = fatwalk::BadClusters(walk, image);
  const USHORT heads = bpb.heads(), spt = bpb.sectorsPerTrack();
  const USHORT cylinders = bpb.mediumCylinders();
  const ULONG tracks = ULONG{cylinders} * heads;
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
        .String(MediumName(sizeKb))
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
    json.Key("file_system").Bool(walk.valid);
    if (walk.valid) {
      json.Key("label").String(walk.label);
      json.Key("serial");
      if (walk.hasSerial)
        json.String(serial);
      else
        json.Null();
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
    json.EndObject();
    PrintJson(json);
    return kExitDone;
  }
  std::printf("Source:        %s (%s)\n", source.c_str(), format.c_str());
  std::printf("Medium:        %s, %lu KB\n", *MediumName(sizeKb) ? MediumName(sizeKb) : "unknown",
              static_cast<unsigned long>(sizeKb));
  std::printf("Geometry:      %u cylinders, %u heads, %u sectors per track\n", cylinders, heads,
              spt);
  if (!walk.valid) {
    std::printf("File system:   none (%s)\n", walk.why.c_str());
    return kExitDone;
  }
  std::printf("Label:         %s\n", walk.label.empty() ? "(none)" : walk.label.c_str());
  std::printf("Serial number: %s\n", walk.hasSerial ? serial : "(none)");
  std::printf(
      "Clusters:      %u of %u bytes: %lu in use, %lu free, %lu bad", walk.layout.endCluster - 2u,
      walk.layout.sectorsPerCluster * 512u, static_cast<unsigned long>(walk.usedClusters),
      static_cast<unsigned long>(walk.freeClusters), static_cast<unsigned long>(walk.badClusters));
  if (walk.lostClusters) std::printf(", %lu lost", static_cast<unsigned long>(walk.lostClusters));
  std::printf("\nFiles:         %zu (directories included)\n", walk.entries.size());
  for (const auto& b : bad) {
    std::printf("Bad cluster %u:", b.cluster);
    if (b.entries.empty()) std::printf(" no file");
    for (int e : b.entries) std::printf(" %s", walk.entries[static_cast<size_t>(e)].path.c_str());
    std::printf("\n");
  }
  for (const auto& d : walk.damage)
    std::printf("Damage:        %s: %s\n", d.path.c_str(), d.what.c_str());
  std::printf("Fast mode:     %zu of %lu tracks: %s\n", fast.size(),
              static_cast<unsigned long>(tracks), TrackRanges(fast).c_str());
  return kExitDone;
}

namespace {

// The medium paired with a size, or false.
bool PairedMedium(ULONG sizeKb, ULONG* paired) {
  switch (sizeKb) {
    case 360:
      *paired = 720;
      return true;
    case 720:
      *paired = 360;
      return true;
    case 1200:
      *paired = 1440;
      return true;
    case 1440:
      *paired = 1200;
      return true;
  }
  return false;
}

Medium MediumOfSize(ULONG kb) {
  switch (kb) {
    case 360:
      return Medium::k360K;
    case 720:
      return Medium::k720K;
    case 1200:
      return Medium::k1200K;
    default:
      return Medium::k1440K;
  }
}

// Lays the image out for another medium of its pair, as a write to such a diskette would:
// the first cylinder by the engine's re-layout, the rest shifted after it, and what lies
// beyond the image as a freshly formatted diskette reads (0xF6). 0 or a string id.
USHORT RelayImage(ULONG targetKb, std::string* why) {
  const BIOSPARAMETERBLOCK source = Job.Image.SourceBpb;
  const BIOSPARAMETERBLOCK target = MediumLayout(MediumOfSize(targetKb));
  if (!CanRelayFirstCylinder(source, target)) {
    *why = "the image's cluster size or root directory does not match the " +
           std::string(MediumName(targetKb)) + " layout";
    return 22;
  }
  const std::span<const BYTE> image = ImageBytes();
  const fatwalk::Walk walk = fatwalk::WalkImage(image);
  fatwalk::Layout t;
  fatwalk::LayoutFromParameters(std::span<const BYTE>(target.raw.data(), 31), &t, why);
  if (walk.valid) {
    for (USHORT n = t.endCluster; n < walk.layout.endCluster; ++n) {
      const USHORT v = fatwalk::FatEntry(image, walk.layout, n);
      if (v != 0 && v != 0xFF7) {
        *why = "cluster " + std::to_string(n) + " is in use and lies beyond the end of " +
               MediumName(targetKb);
        return 22;
      }
    }
  }
  MemoryBlock block;
  if (DosAllocBlock(target.size(), &block) != NO_ERROR) {
    *why = SystemMessage(ERROR_NOT_ENOUGH_MEMORY);
    return 8;
  }
  std::memset(block.data.get(), 0xF6, target.size());
  const ULONG cylinder = target.bytesPerCylinder();
  const ULONG next =
      RelayFirstCylinder(image, source, target, std::span<BYTE>(block.data.get(), cylinder));
  if (next == 0) {
    *why = "the first cylinder could not be laid out";
    return 22;
  }
  if (next < image.size()) {
    const ULONG rest =
        std::min<ULONG>(static_cast<ULONG>(image.size()) - next, target.size() - cylinder);
    std::memcpy(block.data.get() + cylinder, image.data() + next, rest);
  }
  BIOSPARAMETERBLOCK layout;
  FillSourceBpb(std::span<const BYTE>(block.data.get(), target.size()), GeometryOfLayout(target),
                &layout);
  DosFreeBlock(&Job.Image.ImageBuffer);
  Job.Image.ImageBuffer = std::move(block);
  Job.Image.ImageSize = target.size();
  Job.Image.ImageEnd = target.size();
  Job.Image.SourceBpb = layout;
  return 0;
}

}  // namespace

int RunConvert(Session& session) {
  const Options& o = session.options();
  int status = session.Finish(session.ReadImageFile(o.operands[0]), "read");
  if (status != kExitDone) return Result(session, "convert", status);
  const ULONG sizeKb = Job.Image.ImageEnd >> 10;
  if (o.medium && static_cast<ULONG>(*o.medium) != sizeKb) {
    ULONG paired = 0;
    if (!PairedMedium(sizeKb, &paired) || paired != static_cast<ULONG>(*o.medium)) {
      return Result(session, "convert",
                    session.Report(std::string(ProgramString(22)) + ": a " +
                                       (*MediumName(sizeKb) ? MediumName(sizeKb) : "non-standard") +
                                       " image converts only to its paired medium",
                                   kExitFailed));
    }
    std::string why;
    if (const USHORT error = RelayImage(paired, &why); error != 0) {
      return Result(session, "convert",
                    session.Report(std::string(ProgramString(22)) + ": " + why, kExitFailed));
    }
  }
  status = session.Finish(session.WriteImageFile(o.operands[1]), "save");
  return Result(session, "convert", status);
}
