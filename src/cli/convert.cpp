// convert: an image file to the other format, and to the paired medium.
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/report.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"
#include "engine/media.h"
#include "fat/fatwalk.h"
#include "fat/relayout.h"
#include "fatcore/entry.h"
#include "image/imageformat.h"

namespace {

// The medium paired with a size, or false.
bool PairedMedium(ULONG sizeKb, ULONG* paired) {
  // The pairing runs both ways: 360 with 720, 1200 with 1440. For any other size paired is left
  // untouched.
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

// Lays the image out for another medium of its pair, as a write to such a diskette would:
// the first cylinder by the engine's re-layout, the rest shifted after it, and what lies
// beyond the image as a freshly formatted diskette reads (0xF6). 0 or a string id.
USHORT RelayImage(ULONG targetKb, std::string* why) {
  // A copy, because Job.Image.SourceBpb is replaced at the end. Each refusal returns before
  // Job.Image is changed, so the loaded image stays whole when the conversion fails.
  const BIOSPARAMETERBLOCK source = Job.Image.SourceBpb;
  const std::optional<Medium> medium = MediumOfKilobytes(targetKb);
  if (!medium) {
    *why = "no medium holds " + std::to_string(targetKb) + " KB";
    return STR_INCOMPATIBLE_DRIVE;
  }
  const BIOSPARAMETERBLOCK target = MediumLayout(*medium);
  if (!CanRelayFirstCylinder(source, target)) {
    *why = "the image's cluster size or root directory does not match the " +
           std::string(MediumNameOfKilobytes(targetKb)) + " layout";
    return STR_INCOMPATIBLE_DRIVE;
  }
  const std::span<const BYTE> image = ImageBytes();
  const fatwalk::Walk walk = fatwalk::WalkImage(image);
  fatwalk::Layout t;
  fatwalk::LayoutFromParameters(std::span<const BYTE>(target.raw.data(), 31), &t, why);
  // Without a valid file system there are no clusters to check, and the layout test above alone
  // decides.
  if (walk.valid) {
    // Looks at the clusters the target lacks; endCluster is one past the last. With 715 in the
    // image and 356 on the target, entries 356 to 714 must be free or marked bad, since no file
    // needs a bad one. For a larger target the loop does not run.
    for (USHORT n = t.endCluster; n < walk.layout.endCluster; ++n) {
      const USHORT v = fatwalk::FatEntry(image, walk.layout, n);
      if (v != 0 && v != kFat12BadEntry) {
        *why = "cluster " + std::to_string(n) + " is in use and lies beyond the end of " +
               MediumNameOfKilobytes(targetKb);
        return STR_INCOMPATIBLE_DRIVE;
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
  // The offset in the image where the first cylinder's contents stop, which need not be a cylinder
  // boundary; 0 means failure.
  const ULONG next =
      RelayFirstCylinder(image, source, target, std::span<BYTE>(block.data.get(), cylinder));
  if (next == 0) {
    *why = "the first cylinder could not be laid out";
    return STR_INCOMPATIBLE_DRIVE;
  }
  if (next < image.size()) {
    // Limited by what the image has left and by the room after the target's first cylinder. A 360
    // KB image with next at 8192 has 360448 bytes left, and all fit in the 728064 of a 720 KB
    // target; the remainder keeps its 0xF6. For a smaller target the tail is cut off.
    const ULONG rest =
        std::min<ULONG>(static_cast<ULONG>(image.size()) - next, target.size() - cylinder);
    std::memcpy(block.data.get() + cylinder, image.data() + next, rest);
  }
  BIOSPARAMETERBLOCK layout;
  // The layout is read from the finished block before that is moved away. Buffer, size, end and
  // layout then change together, as each describes the same image.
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

// Without a medium option, or with the size the image already has, RelayImage is skipped and the
// image is written as loaded. A refusal returns before WriteImageFile, so the output file is not
// written then.
int RunConvert(Session& session) {
  const Options& o = session.options();
  int status = session.Finish(session.ReadImageFile(o.operands[0]), "read");
  if (status != kExitDone) return Result(session, "convert", status);
  const ULONG sizeKb = Job.Image.ImageEnd >> 10;
  if (o.medium && static_cast<ULONG>(*o.medium) != sizeKb) {
    ULONG paired = 0;
    if (!PairedMedium(sizeKb, &paired)) {
      return Result(
          session, "convert",
          session.Report(std::string(ProgramString(STR_INCOMPATIBLE_DRIVE)) + ": a " +
                             (*MediumNameOfKilobytes(sizeKb) ? MediumNameOfKilobytes(sizeKb)
                                                             : "non-standard") +
                             " image has no paired medium to convert to",
                         kExitFailed));
    }
    // A 360 KB image with 1200 asked for ends here: its pair is 720.
    if (paired != static_cast<ULONG>(*o.medium)) {
      return Result(
          session, "convert",
          session.Report(std::string(ProgramString(STR_INCOMPATIBLE_DRIVE)) + ": a " +
                             (*MediumNameOfKilobytes(sizeKb) ? MediumNameOfKilobytes(sizeKb)
                                                             : "non-standard") +
                             " image converts only to its paired medium",
                         kExitFailed));
    }
    std::string why;
    if (const USHORT error = RelayImage(paired, &why); error != 0) {
      return Result(session, "convert",
                    session.Report(std::string(ProgramString(STR_INCOMPATIBLE_DRIVE)) + ": " + why,
                                   kExitFailed));
    }
  }
  status = session.Finish(session.WriteImageFile(o.operands[1]), "save");
  return Result(session, "convert", status);
}
