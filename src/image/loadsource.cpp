#include "image/loadsource.h"

#include <cstring>
#include <vector>

#include "engine/jobrecord.h"
#include "fat/fat12.h"
#include "image/filekind.h"
#include "image/wording.h"
#include "platform/dos.h"
#include "windowing/stringids.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr ULONG kSniffBytes = 64;

// The file's first bytes (fewer for a short file); the position is back at 0.
std::vector<BYTE> StartOf(HFILE file, ULONG length) {
  std::vector<BYTE> start(length);
  ULONG position = 0;
  if (DosChgFilePtr(file, 0, FILE_BEGIN, &position) != NO_ERROR) return {};
  ULONG got = 0;
  while (got < length) {
    USHORT moved = 0;
    const auto chunk = static_cast<USHORT>(std::min<ULONG>(length - got, 0xFFFF));
    if (DosRead(file, start.data() + got, chunk, &moved) != NO_ERROR || moved == 0) break;
    got += moved;
  }
  start.resize(got);
  DosChgFilePtr(file, 0, FILE_BEGIN, &position);
  return start;
}

ULONG SizeOf(HFILE file) {
  ULONG end = 0, position = 0;
  DosChgFilePtr(file, 0, FILE_END, &end);
  DosChgFilePtr(file, 0, FILE_BEGIN, &position);
  return end;
}

// The names of an archive's images, the first ones of a long list (a zip may hold thousands).
std::string MemberList(const std::vector<std::string>& members) {
  constexpr size_t kNamesShown = 20;
  std::string text;
  for (size_t i = 0; i < members.size() && i < kNamesShown; ++i)
    text += (text.empty() ? "" : ", ") + members[i];
  if (members.size() > kNamesShown)
    text += " and " + std::to_string(members.size() - kNamesShown) + " more";
  return text;
}

// One sector the file lacked, judged and asked about as a diskette read asks.
JobEnd SettleSector(ULONG sector) {
  const BIOSPARAMETERBLOCK& layout = Job.Image.SourceBpb;
  const ULONG perCylinder = ULONG{layout.heads()} * layout.sectorsPerTrack();
  Job.CurrentBpb = &Job.Image.SourceBpb;
  Job.CurrentCylinder.store(static_cast<USHORT>(sector / perCylinder), kRelaxed);
  Job.SectorIndex = static_cast<USHORT>(sector % perCylinder);
  const SHORT cluster =
      ClusterOfSector(layout, Job.CurrentCylinder.load(kRelaxed), Job.SectorIndex);
  const std::span<const BYTE> image{Job.Image.begin(), Job.Image.ImageSize};
  const SHORT state = GetClusterState(image, layout, cluster);
  if (state == CLUSTER_NONE) {
    NoteSector(SectorNoteKind::SystemAreaUnread);
    return {1, STR_DISK_NOT_USABLE};
  }
  if (state == CLUSTER_BAD) {
    NoteSector(SectorNoteKind::BadClusterUnread);
    return {};
  }
  const USHORT question = state == CLUSTER_USED ? STR_READ_ERROR_IN_FILE : STR_READ_ERROR_UNUSED;
  for (;;) {
    const USHORT answer = AskUser(STATUS_QUESTION, MessageRef(KIND_STRING, question));
    if (answer == MBID_ABORT) return kEndedWithoutMessage;
    if (answer == MBID_IGNORE) return {};
    // Retry: the file holds no more than it did; the sector fails again.
  }
}

}  // namespace

JobEnd OpenLoadSource(const std::string& name, ImageOpener open, LoadSource* source) {
  HFILE file = 0;
  if (const USHORT rc = open(name, &file); rc != NO_ERROR) return SystemError(rc);
  const std::vector<BYTE> start = StartOf(file, kSniffBytes);
  const ArchivalFormat* format = ArchivalFormatOf(start, name);
  // A raw image may begin like anything; what its own recognition accepts stays a raw image.
  if (format == nullptr || PlainImageStart(StartOf(file, kBootSectorSize))) {
    source->file = file;
    return {};
  }
  DosClose(file);
  auto decoded = std::make_unique<DecodedFile>();
  const JobEnd end = DecodeArchivalFile(name, *format, decoded.get());
  if (end.failed()) {
    std::string verdict = decoded->verdict;
    if (!decoded->members.empty() && decoded->members.size() > 1)
      verdict += " (" + MemberList(decoded->members) + ")";
    SetImageVerdict(verdict);
    return end;
  }
  if (const USHORT rc = open(decoded->path(), &file); rc != NO_ERROR) return SystemError(rc);
  source->file = file;
  source->decoded = std::move(decoded);
  return {};
}

void CloseLoadSource(LoadSource* source) {
  DosClose(source->file);
  source->file = 0;
  source->decoded.reset();
}

JobEnd SettleDecodedSectors(const LoadSource& source) {
  if (!source.decoded || !source.decoded->bySectors) return {};
  const DecodedFile& decoded = *source.decoded;
  // Some formats store a diskette as one long side (160 cylinders, 1 head); read track by
  // track that is the same order of sectors.
  const FileGeometry layout = GeometryOfLayout(Job.Image.SourceBpb);
  const FileGeometry& file = decoded.geometry;
  if (layout.sectorsPerTrack != file.sectorsPerTrack ||
      layout.bytesPerSector != file.bytesPerSector ||
      ULONG{layout.heads} * layout.cylinders != ULONG{file.heads} * file.cylinders) {
    SetImageVerdict(Article(decoded.format) +
                    " file whose sectors do not match the layout its "
                    "boot sector describes");
    return kNotAnImage;
  }
  for (ULONG sector : decoded.missingSectors)
    if (const JobEnd end = SettleSector(sector); end.failed()) return end;
  return {};
}

void NoteWhatTheFileIs(const LoadSource& source) {
  const std::vector<BYTE> start = StartOf(source.file, kDescribedStart);
  std::string what = DescribeUnusableFile(start, SizeOf(source.file));
  if (source.decoded) {
    const std::string& format = source.decoded->format;
    what = Article(format) + (source.decoded->bySectors ? " file" : "") + " holding " + what;
    // Without its boot sector nothing says what the sectors are, nor where they lie: libdsk
    // then guesses the layout, and finds holes everywhere.
    const bool bootSector =
        start.size() >= kBootSectorSize && start[510] == 0x55 && start[511] == 0xAA;
    if (source.decoded->bySectors && !bootSector && !source.decoded->missingSectors.empty())
      what = Article(format) + " file whose boot sector is missing or unreadable";
  }
  SetImageVerdict(what);
}
