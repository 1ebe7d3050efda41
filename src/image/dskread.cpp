// The libdsk side of the decoder (trelvan-decoder only).
#include <cstddef>
// libdsk.h uses size_t without including its header.
#include <libdsk.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "image/decodefile.h"
#include "image/wording.h"
#include "platform/writeall.h"

namespace {

// Stands in for sectors that cannot be read, and fills the tracks that WriteWithLibdsk formats.
constexpr BYTE kFiller = 0xF6;
constexpr size_t kSectorBytes = 512;

// libdsk reports progress through these; the decoder says nothing.
void DropLibdskReport(const char*) {}
void DropLibdskReportEnd() {}

// Running out of memory says nothing about the file, so it leaves as bad_alloc, which main turns
// into its own exit status instead of a verdict.
std::string Refusal(const ArchivalFormat& format, dsk_err_t err) {
  if (err == DSK_ERR_NOMEM) throw std::bad_alloc();
  return Article(format.name) + " file that cannot be read (" + dsk_strerror(err) + ")";
}

// The product is taken in 64 bits so that absurd figures from a damaged file do not wrap to a
// small size. A layout of 80 cylinders, 2 heads, 18 sectors and 512 bytes gives 1474560, well
// under the limit of 4194304.
bool GeometryFits(const DSK_GEOMETRY& g) {
  const std::uint64_t bytes =
      std::uint64_t{g.dg_cylinders} * g.dg_heads * g.dg_sectors * g.dg_secsize;
  return g.dg_secsize == kSectorBytes && g.dg_heads >= 1 && g.dg_heads <= 2 && g.dg_sectors >= 1 &&
         g.dg_cylinders >= 1 && bytes <= kLargestDecoded;
}

}  // namespace

// Only these two types have a check here; the others pass and leave damage untouched.
bool FormatChecksPass(const std::string& fileName, const ArchivalFormat& format,
                      std::string* damage) {
  if (std::strcmp(format.libdskType, "tele") == 0) return TelediskIntact(fileName, damage);
  if (std::strcmp(format.libdskType, "copyqm") == 0) return CopyQmIntact(fileName, damage);
  return true;
}

bool ReadWithLibdsk(const std::string& fileName, const ArchivalFormat& format, int imageFd,
                    DecoderResult* result) {
  // This has to come before dsk_open, so that a file with a failing checksum never reaches libdsk.
  if (std::string damage; !FormatChecksPass(fileName, format, &damage)) {
    result->verdict = "a damaged " + std::string(format.name) + " file (" + damage + ")";
    return false;
  }
  dsk_reportfunc_set(DropLibdskReport, DropLibdskReportEnd);
  DSK_PDRIVER drive = nullptr;
  dsk_err_t err = dsk_open(&drive, fileName.c_str(), format.libdskType, nullptr);
  if (err != DSK_ERR_OK) {
    result->verdict = Refusal(format, err);
    return false;
  }
  DSK_GEOMETRY g{};
  err = dsk_getgeom(drive, &g);
  if (err != DSK_ERR_OK || !GeometryFits(g)) {
    result->verdict = err != DSK_ERR_OK
                          ? Refusal(format, err)
                          : Article(format.name) + " file of a layout with " +
                                Counted(g.dg_cylinders, "cylinder") + ", " +
                                Counted(g.dg_heads, "head") + ", " +
                                Counted(g.dg_sectors, "sector") + " of " +
                                std::to_string(g.dg_secsize) + " bytes (no PC diskette layout)";
    dsk_close(&drive);
    return false;
  }
  std::vector<BYTE> sector(kSectorBytes);
  // Counts each sector, readable or not, in the order written: cylinder, then head, then sector.
  // With 2 heads of 18 sectors, the first sector of cylinder 1 is number 36, at byte 18432 of the
  // image.
  ULONG logical = 0;
  for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c) {
    for (dsk_phead_t h = 0; h < g.dg_heads; ++h) {
      for (dsk_psect_t s = 0; s < g.dg_sectors; ++s, ++logical) {
        // s counts from 0, while libdsk wants the number on the disk, hence the added base.
        err = dsk_pread(drive, &g, sector.data(), c, h, g.dg_secbase + s);
        // A bad sector does not end the decode. The whole buffer is overwritten, since it may
        // still hold the previous sector, and the filler is written out so that later sectors keep
        // their offsets.
        if (err != DSK_ERR_OK) {
          std::memset(sector.data(), kFiller, sector.size());
          result->missingSectors.push_back(logical);
        }
        if (!WriteAll(imageFd, sector.data(), sector.size())) {
          dsk_close(&drive);
          result->verdict = Article(format.name) + " file too large to decode";
          return false;
        }
      }
    }
  }
  dsk_close(&drive);
  result->bySectors = true;
  // The casts lose nothing: GeometryFits allows at most 2 heads and 8192 sectors of 512 bytes in
  // all, so no figure exceeds 8192.
  result->geometry = {static_cast<BYTE>(g.dg_heads), static_cast<USHORT>(g.dg_cylinders),
                      static_cast<USHORT>(g.dg_sectors), static_cast<USHORT>(g.dg_secsize)};
  return true;
}

namespace {

// libdsk's standard formats for the layouts the engine takes; others keep the 1.44M one's
// rate and gaps with their own figures.
dsk_format_t StandardFormat(const FileGeometry& g) {
  struct Known {
    USHORT cylinders, heads, sectors;
    dsk_format_t format;
  };
  constexpr Known kKnown[] = {{40, 1, 8, FMT_160K},  {40, 1, 9, FMT_180K}, {40, 2, 8, FMT_320K},
                              {40, 2, 9, FMT_360K},  {80, 2, 9, FMT_720K}, {80, 2, 15, FMT_1200K},
                              {80, 2, 18, FMT_1440K}};
  for (const Known& k : kKnown)
    if (k.cylinders == g.cylinders && k.heads == g.heads && k.sectors == g.sectorsPerTrack)
      return k.format;
  // For example, 82 cylinders of 21 sectors match no row and end here.
  return FMT_1440K;
}

}  // namespace

DecoderResult WriteWithLibdsk(std::span<const BYTE> image, const FileGeometry& geometry,
                              const char* type, int outFd) {
  DecoderResult result;
  dsk_reportfunc_set(DropLibdskReport, DropLibdskReportEnd);
  DSK_GEOMETRY g{};
  dg_stdformat(&g, StandardFormat(geometry), nullptr, nullptr);
  // These must follow dg_stdformat, which would overwrite them; what they leave alone, such as
  // rate and gaps, stays from the standard format.
  g.dg_cylinders = geometry.cylinders;
  g.dg_heads = geometry.heads;
  g.dg_sectors = geometry.sectorsPerTrack;
  g.dg_secsize = geometry.bytesPerSector;
  g.dg_secbase = 1;
  g.dg_sidedness = SIDES_ALT;
  // The write loop takes sectors from image without looking at its size again, so a short image
  // must be refused first.
  if (image.size() < geometry.imageBytes()) {
    result.verdict = "the image is smaller than its layout";
    return result;
  }
  DSK_PDRIVER drive = nullptr;
  const std::string path = "/proc/self/fd/" + std::to_string(outFd);
  dsk_err_t err = dsk_creat(&drive, path.c_str(), type, nullptr);
  std::vector<DSK_FORMAT> ids(g.dg_sectors);
  size_t at = 0;
  // The first error stops all three loops and stays in err. If dsk_creat failed, none of them
  // starts.
  for (dsk_pcyl_t c = 0; err == DSK_ERR_OK && c < g.dg_cylinders; ++c) {
    for (dsk_phead_t h = 0; err == DSK_ERR_OK && h < g.dg_heads; ++h) {
      for (dsk_psect_t s = 0; s < g.dg_sectors; ++s) ids[s] = {c, h, s + 1, g.dg_secsize};
      // A track is formatted with sector numbers 1 to n before its sectors are written, as
      // dsk_pwrite needs them to exist.
      err = dsk_pformat(drive, &g, c, h, ids.data(), kFiller);
      for (dsk_psect_t s = 0; err == DSK_ERR_OK && s < g.dg_sectors; ++s, at += g.dg_secsize)
        err = dsk_pwrite(drive, &g, image.data() + at, c, h, s + 1);
    }
  }
  if (drive != nullptr) {
    // Closing can fail too, so success is claimed only after it; an earlier error is kept as the
    // one to report.
    const dsk_err_t closed = dsk_close(&drive);
    if (err == DSK_ERR_OK) err = closed;
  }
  if (err != DSK_ERR_OK) {
    result.verdict = std::string("libdsk could not write the file (") + dsk_strerror(err) + ")";
    return result;
  }
  result.ok = true;
  return result;
}
