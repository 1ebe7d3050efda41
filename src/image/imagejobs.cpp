#include "image/imagejobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "engine/jobrecord.h"
#include "fat/fat12.h"
#include "fatcore/geometry.h"
#include "image/archival.h"
#include "image/filekind.h"
#include "image/imageformat.h"
#include "image/loadsource.h"
#include "image/replacefile.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// Boot sector bytes that never count as a difference: jump, OEM name, BPB, drive number,
// extended boot signature and serial number. The image takes the file's.
constexpr ULONG kBootPrologue = 43;
constexpr ULONG kDirectoryEntry = 32;
constexpr int kLabelLength = 11;
constexpr int kEntryAttribute = 11;
constexpr BYTE kVolumeLabelAttribute = 0x08;

HWND Main() {
  return Job.MainWindow.load(kRelaxed);
}

void PostProgress(USHORT count, USHORT cylinders) {
  WinPostMsg(Main(), UM_PROGRESS, MPFROMSHORT(count), MPFROMSHORT(cylinders));
}
// Tells the Tracks pane that the transfers are over, however they ended.
void PostClosingProgress() {
  WinPostMsg(Main(), UM_PROGRESS, 0, 0);
}

USHORT BlockProgress(ULONG block, USHORT cylinders, ULONG blocks) {
  return static_cast<USHORT>(block * cylinders / blocks);
}

bool StopRequested() {
  return Job.StopRequested.load(kRelaxed) != 0;
}

void PostEnd(JobEnd end) {
  PostEndReport(end.kind, end.code);
}

// A name that fills the whole buffer without its NUL was cut before it got here; it is never
// used, and never read past the buffer.
bool TakeFileName(std::string* name) {
  const char* text = Job.Settings.ImageFileName;
  const void* nul = std::memchr(text, '\0', sizeof Job.Settings.ImageFileName);
  if (nul == nullptr) return false;
  name->assign(text, static_cast<const char*>(nul));
  return true;
}

// An image is read from a regular file or a drive's device: a FIFO, a socket or a terminal
// would give whatever comes along, or keep the job waiting for ever.
bool ReadableAsImage(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) ||
         S_ISDIR(status.st_mode);
}

USHORT OpenForReading(const std::string& name, HFILE* file) {  // an ImageOpener
  if (!ReadableAsImage(name)) return ERROR_INVALID_FUNCTION;
  USHORT action = 0;
  return DosOpen(name.c_str(), file, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                 OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, 0);
}

// A file that ends before the image it describes holds no whole image.
JobEnd ReadPart(HFILE file, BYTE* into, ULONG length) {
  bool shortRead = false;
  if (const USHORT rc = ReadExactly(file, into, length, &shortRead); rc != NO_ERROR)
    return SystemError(rc);
  return shortRead ? kNotAnImage : JobEnd{};
}

void ReleaseImage() {
  DiskImage& image = Job.Image;
  DosFreeBlock(&image.ImageBuffer);
  image.ImageSize = 0;
  image.ImageEnd = 0;
  image.SourceBpb = BIOSPARAMETERBLOCK{};
}

// Whether there is an image whose layout the save and compare can go by.
bool ImageHeld() {
  const DiskImage& image = Job.Image;
  const ULONG size = image.SourceBpb.size();
  return image.ImageBuffer && size >= kBlockSize && size <= image.ImageSize &&
         image.ImageSize <= image.ImageBuffer.size;
}

std::span<BYTE> WholeImage() {
  return {Job.Image.begin(), Job.Image.ImageSize};
}

// ---- Loading -------------------------------------------------------------------------------

// The label is the first root entry whose attribute is exactly a volume label; entries are
// looked at whatever their first byte (a deleted file's entry does not end the search).
void PostVolumeLabel(std::span<const BYTE> start, const BIOSPARAMETERBLOCK& layout) {
  static const char kNoLabel[] = "";
  WinPostMsg(Main(), UM_STATUS, MPFROMSHORT(STATUS_LABEL), MPFROMP(kNoLabel));
  const ULONG root = Fat12AreasOf(layout).rootSector * layout.bytesPerSector();
  for (ULONG j = 0; j < layout.rootEntries(); ++j) {
    const ULONG entry = root + kDirectoryEntry * j;
    if (entry + kDirectoryEntry > start.size()) return;
    if (start[entry + kEntryAttribute] != kVolumeLabelAttribute) continue;
    std::memcpy(Job.VolumeInfo, &start[entry], kLabelLength);
    Job.VolumeInfo[kLabelLength] = 0;
    WinPostMsg(Main(), UM_STATUS, MPFROMSHORT(STATUS_LABEL), MPFROMP(Job.VolumeInfo));
    return;
  }
}

// Steps from recognition to the last transfer. *released tells whether the previous image
// was given up.
JobEnd LoadImage(HFILE file, bool* released) {
  FileGeometry geometry;
  if (const JobEnd end = RecogniseForLoading(file, &geometry); end.failed()) return end;
  const USHORT cylinders = geometry.cylinders;
  const auto size = static_cast<ULONG>(geometry.imageBytes());
  Job.CylinderCount.store(cylinders, kRelaxed);
  PostGeometry(cylinders, geometry.sectorsPerTrack, size >> 10);

  DiskImage& image = Job.Image;
  ReleaseImage();
  *released = true;
  if (const USHORT rc = DosAllocBlock(size, &image.ImageBuffer); rc != NO_ERROR)
    return SystemError(rc);
  image.ImageSize = size;
  image.ImageEnd = size;
  Job.LastAction.store(ACTION_READ, kRelaxed);
  PostProgress(0, cylinders);

  BYTE* data = image.begin();
  if (const JobEnd end = ReadPart(file, data, kTransferUnit); end.failed()) return end;
  const std::span<const BYTE> start{data, kTransferUnit};
  FillSourceBpb(start, geometry, &image.SourceBpb);
  // Nothing may be located by a layout the engine cannot work with, not even the label.
  if (!LayoutAgreesWithGeometry(image.SourceBpb, geometry) ||
      !LoadedLayoutUsable(image.SourceBpb, geometry))
    return kNotAnImage;
  PostVolumeLabel(start, image.SourceBpb);
  if (const JobEnd end = ReadPart(file, data + kTransferUnit, kTransferUnit); end.failed())
    return end;

  const ULONG blocks = size / kBlockSize;
  const ULONG remainder = size % kBlockSize;
  for (ULONG k = 1; k < blocks; ++k) {
    if (StopRequested()) return kEndedWithoutMessage;
    PostProgress(BlockProgress(k, cylinders, blocks), cylinders);
    for (ULONG h = 0; h < 2; ++h) {
      const ULONG at = k * kBlockSize + h * kTransferUnit;
      if (const JobEnd end = ReadPart(file, data + at, kTransferUnit); end.failed()) return end;
    }
  }
  PostProgress(cylinders, cylinders);
  if (remainder != 0) return ReadPart(file, data + blocks * kBlockSize, remainder);
  return {};
}

// ---- Saving --------------------------------------------------------------------------------

// An ImageDisk file: libdsk writes it into memory, and the job moves it into the file as it
// moves an image, so the file is replaced only by a whole copy as always.
JobEnd SaveImageDisk(HFILE file, ULONG size, USHORT cylinders) {
  const BIOSPARAMETERBLOCK& layout = Job.TargetBpb;
  PostGeometry(cylinders, layout.sectorsPerTrack(), size >> 10);
  Job.LastAction.store(ACTION_WRITE, kRelaxed);
  PostProgress(0, cylinders);
  DecodedFile encoded;
  if (const JobEnd end =
          EncodeImageDisk({Job.Image.begin(), size}, GeometryOfLayout(layout), &encoded);
      end.failed())
    return end;
  HFILE from = 0;
  if (const USHORT rc = OpenForReading(encoded.path(), &from); rc != NO_ERROR)
    return SystemError(rc);
  MemoryBlock buffer;
  JobEnd end = SystemError(DosAllocBlock(kTransferUnit, &buffer));
  for (ULONG moved = 0; !end.failed(); moved += kTransferUnit) {
    if (StopRequested()) {
      end = kEndedWithoutMessage;
      break;
    }
    PostProgress(BlockProgress(std::min(moved, size), cylinders, size), cylinders);
    USHORT got = 0;
    end = SystemError(DosRead(from, buffer.data.get(), kTransferUnit, &got));
    if (end.failed() || got == 0) break;
    end = SystemError(WriteExactly(file, buffer.data.get(), got));
  }
  DosFreeBlock(&buffer);
  DosClose(from);
  return end;
}

JobEnd SaveImage(HFILE file, ULONG size, USHORT cylinders) {
  if (Job.Settings.ImageMode.load(kRelaxed) == IMAGE_MODE_IMAGEDISK)
    return SaveImageDisk(file, size, cylinders);
  const BIOSPARAMETERBLOCK& layout = Job.TargetBpb;
  if (const JobEnd end = WriteImageHeader(file, layout, Job.Settings.ImageMode.load(kRelaxed));
      end.failed())
    return end;
  PostGeometry(cylinders, layout.sectorsPerTrack(), size >> 10);
  Job.LastAction.store(ACTION_WRITE, kRelaxed);

  const BYTE* data = Job.Image.begin();
  const ULONG blocks = size / kBlockSize;
  const ULONG remainder = size % kBlockSize;
  for (ULONG k = 0; k < blocks; ++k) {
    if (StopRequested()) return kEndedWithoutMessage;
    PostProgress(BlockProgress(k, cylinders, blocks), cylinders);
    for (ULONG h = 0; h < 2; ++h) {
      const ULONG at = k * kBlockSize + h * kTransferUnit;
      if (const USHORT rc = WriteExactly(file, data + at, kTransferUnit); rc != NO_ERROR)
        return SystemError(rc);
    }
  }
  if (remainder != 0) return SystemError(WriteExactly(file, data + blocks * kBlockSize, remainder));
  return {};
}

// ---- Comparing -----------------------------------------------------------------------------

// The logical sector of the first byte that differs, for the front ends.
void NoteImageDifference(const BYTE* file, const BYTE* image, ULONG length) {
  const auto differs = std::mismatch(image, image + length, file);
  Job.FirstDifference.store(static_cast<ULONG>(differs.first - Job.Image.begin()) / 512, kRelaxed);
}

JobEnd CompareRun(HFILE file, BYTE* into, const BYTE* image, ULONG length) {
  if (const JobEnd end = ReadPart(file, into, length); end.failed()) return end;
  if (std::memcmp(into, image, length) == 0) return {};
  NoteImageDifference(into, image, length);
  return kImageDifferent;
}

JobEnd CompareWithFile(HFILE file, MemoryBlock* buffer) {
  const BIOSPARAMETERBLOCK& layout = Job.Image.SourceBpb;
  const USHORT cylinders = layout.mediumCylinders();
  Job.CylinderCount.store(cylinders, kRelaxed);
  if (const JobEnd end = RecogniseForComparing(file, layout); end.failed()) return end;
  Job.TargetBpb = layout;
  const ULONG size = layout.size();
  PostGeometry(cylinders, layout.sectorsPerTrack(), size >> 10);
  if (const USHORT rc = DosAllocBlock(kBlockSize, buffer); rc != NO_ERROR) return SystemError(rc);
  Job.LastAction.store(ACTION_COMPARE, kRelaxed);
  PostProgress(0, cylinders);

  BYTE* image = Job.Image.begin();
  BYTE* const halves[2] = {buffer->data.get(), buffer->data.get() + kTransferUnit};
  if (const JobEnd end = ReadPart(file, halves[0], kTransferUnit); end.failed()) return end;
  std::memcpy(image, halves[0], kBootPrologue);
  if (std::memcmp(halves[0], image, kTransferUnit) != 0) {
    NoteImageDifference(halves[0], image, kTransferUnit);
    return kImageDifferent;
  }
  if (const JobEnd end = CompareRun(file, halves[1], image + kTransferUnit, kTransferUnit);
      end.failed())
    return end;

  const ULONG blocks = size / kBlockSize;
  const ULONG remainder = size % kBlockSize;
  for (ULONG k = 1; k < blocks; ++k) {
    // A stopped comparison found nothing out: it is no "no difference".
    if (StopRequested()) return kEndedWithoutMessage;
    PostProgress(BlockProgress(k, cylinders, blocks), cylinders);
    for (ULONG h = 0; h < 2; ++h) {
      const BYTE* run = image + k * kBlockSize + h * kTransferUnit;
      if (const JobEnd end = CompareRun(file, halves[h], run, kTransferUnit); end.failed())
        return end;
    }
  }
  if (remainder != 0) return CompareRun(file, halves[0], image + blocks * kBlockSize, remainder);
  return {};
}

}  // namespace

void ReadImageFileJob() {
  Job.Image.FastReadImage.store(0, kRelaxed);
  TakeImageVerdict();
  JobEnd end;
  std::string name;
  if (!TakeFileName(&name)) {
    end = SystemError(ERROR_BUFFER_OVERFLOW);
  } else if (LoadSource source; (end = OpenLoadSource(name, OpenForReading, &source)).failed()) {
    // The source says what an archival file it could not decode is.
  } else {
    bool released = false;
    end = LoadImage(source.file, &released);
    if (end == kNotAnImage) {
      NoteWhatTheFileIs(source);
    } else if (!end.failed()) {
      end = SettleDecodedSectors(source);
    }
    PostClosingProgress();
    CloseLoadSource(&source);
    // A part of an image is no image: no later job may take it for one.
    if (end.failed() && released) ReleaseImage();
  }
  if (end.failed()) Job.LastAction.store(ACTION_NONE, kRelaxed);
  PostEnd(end);
}

void WriteImageFileJob() {
  if (!ImageHeld()) return PostEnd(SystemError(ERROR_INVALID_DATA));
  DiskImage& image = Job.Image;
  FillUnusedClusters(WholeImage(), image.SourceBpb, image.FastReadImage);
  std::string name;
  if (!TakeFileName(&name)) return PostEnd(SystemError(ERROR_BUFFER_OVERFLOW));
  ReplacementFile out;
  if (const USHORT rc = out.Open(name.c_str()); rc != NO_ERROR) return PostEnd(SystemError(rc));

  Job.TargetBpb = image.SourceBpb;
  Job.CurrentBpb = &Job.TargetBpb;
  const USHORT cylinders = image.SourceBpb.mediumCylinders();
  Job.CylinderCount.store(cylinders, kRelaxed);
  JobEnd end = SaveImage(out.handle(), image.SourceBpb.size(), cylinders);
  PostClosingProgress();
  if (end.failed()) {
    out.Discard();
  } else {
    end = SystemError(out.Commit());
  }
  PostEnd(end);
}

void CompareImageFileJob() {
  if (!ImageHeld()) return PostEnd(SystemError(ERROR_INVALID_DATA));
  DiskImage& image = Job.Image;
  FillUnusedClusters(WholeImage(), image.SourceBpb, image.FastReadImage);
  std::string name;
  if (!TakeFileName(&name)) return PostEnd(SystemError(ERROR_BUFFER_OVERFLOW));
  TakeImageVerdict();
  LoadSource source;
  if (const JobEnd opened = OpenLoadSource(name, OpenForReading, &source); opened.failed())
    return PostEnd(opened);
  MemoryBlock buffer;
  const JobEnd end = CompareWithFile(source.file, &buffer);
  if (end == kNotAnImage || end == kIncompatibleImage) NoteWhatTheFileIs(source);
  PostClosingProgress();
  DosFreeBlock(&buffer);
  CloseLoadSource(&source);
  PostEnd(end);
}
