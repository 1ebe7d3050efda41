// The gzip side of the decoder (trelvan-decoder only). zlib inflates; the header, its CRC16, and
// each member's trailer (CRC32 and length) are checked here, so that a damaged file is never
// taken for the bytes it happens to inflate to.
#include <zlib.h>

#include <memory>

#include "image/decodefile.h"

namespace {

enum : BYTE { kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16 };
constexpr size_t kHeaderBytes = 10;
constexpr size_t kTrailerBytes = 8;

// at never passes the end of file; left() would wrap to a huge number if it did.
struct Reader {
  std::vector<BYTE> file;
  size_t at = 0;
  size_t left() const { return file.size() - at; }
};

std::string At(size_t offset) {
  return "at byte " + std::to_string(offset);
}

// Leaves at just past the zero, or at the end of the file when there is none.
bool SkipZeroTerminated(Reader* r) {
  while (r->left() > 0)
    if (r->file[r->at++] == 0) return true;
  return false;
}

// The member header from r->at on; false with *damage when it is not one.
bool ReadHeader(Reader* r, std::string* damage) {
  const size_t start = r->at;
  // The length is tested first, so the indexing stays in range. The third byte is the compression
  // method, and 8 is deflate.
  if (r->left() < kHeaderBytes || r->file[start] != 0x1F || r->file[start + 1] != 0x8B ||
      r->file[start + 2] != 8) {
    *damage = "its member header " + At(start) + " is not one of gzip";
    return false;
  }
  const BYTE flags = r->file[start + 3];
  r->at += kHeaderBytes;
  if (flags & kFlagExtra) {
    // The subtraction is reached only with 2 bytes or more left, so it cannot wrap. An extra field
    // of 6 bytes moves at by 8, its length included.
    if (r->left() < 2 || r->left() - 2 < le::Get16(&r->file[r->at])) {
      *damage = "its header " + At(start) + " ends before its extra field";
      return false;
    }
    r->at += 2 + le::Get16(&r->file[r->at]);
  }
  // The optional fields stand in a fixed order (extra, name, comment, CRC), so these steps cannot
  // be swapped.
  if (((flags & kFlagName) && !SkipZeroTerminated(r)) ||
      ((flags & kFlagComment) && !SkipZeroTerminated(r))) {
    *damage = "its header " + At(start) + " ends within its name or comment";
    return false;
  }
  if (flags & kFlagHeaderCrc) {
    if (r->left() < 2) {
      *damage = "its header " + At(start) + " ends before its CRC";
      return false;
    }
    // The stored value is the low 16 bits of a CRC32 over every header byte before it, which is
    // why start was kept.
    const uLong crc = crc32(0, r->file.data() + start, static_cast<uInt>(r->at - start));
    if ((crc & 0xFFFF) != le::Get16(&r->file[r->at])) {
      *damage = "the CRC16 of its header " + At(r->at) + " does not match the header";
      return false;
    }
    r->at += 2;
  }
  return true;
}

// Frees zlib's own state before the stream, on whichever return InflateMember takes.
struct InflateEnder {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};

// One member's deflate data, appended to out and checked against its trailer.
bool InflateMember(Reader* r, std::vector<BYTE>* out, std::string* damage) {
  std::unique_ptr<z_stream, InflateEnder> z(new z_stream{});
  // Negative window bits ask for raw deflate: zlib then neither expects a header nor checks a
  // trailer, as both are handled here.
  if (inflateInit2(z.get(), -MAX_WBITS) != Z_OK) {
    *damage = "zlib could not start";
    return false;
  }
  // out may already hold earlier members, and the trailer's length covers this one alone.
  const size_t dataStart = r->at, outStart = out->size();
  z->next_in = r->file.data() + r->at;
  z->avail_in = static_cast<uInt>(r->left());
  BYTE block[65536];
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    z->next_out = block;
    z->avail_out = sizeof block;
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    const size_t got = sizeof block - z->avail_out;
    // Tested before each append and over all members together, so a small file cannot swell
    // without bound.
    if (out->size() + got > kLargestDecoded) {
      *damage = "it inflates to more than any diskette image";
      return false;
    }
    crc = crc32(crc, block, static_cast<uInt>(got));
    out->insert(out->end(), block, block + got);
    if (rc == Z_STREAM_END) break;
    // r->at stands still during the loop, so left() is the whole input and the difference is what
    // zlib has consumed. With data from byte 10, 500 bytes left and 200 unread, where is 310.
    const size_t where = dataStart + (r->left() - z->avail_in);
    // zlib was given all the input at once, so a lack of progress means that the file is cut
    // short.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z->avail_in == 0 && got == 0)) {
      *damage = "it ends " + At(where) + ", within its compressed data";
      return false;
    }
    if (rc != Z_OK) {
      *damage = std::string("its compressed data is damaged ") + At(where) + " (" +
                (z->msg ? z->msg : "zlib error") + ")";
      return false;
    }
  }
  // zlib stops right after the deflate data, and its unread input starts with the trailer.
  r->at += r->left() - z->avail_in;
  if (r->left() < kTrailerBytes) {
    *damage = "it ends " + At(r->file.size()) + ", before the trailer of its member";
    return false;
  }
  const ULONG storedCrc = le::Get32(&r->file[r->at]);
  const ULONG storedSize = le::Get32(&r->file[r->at + 4]);
  if (storedCrc != static_cast<ULONG>(crc)) {
    *damage = "the CRC32 in its trailer " + At(r->at) + " does not match its data";
    return false;
  }
  if (storedSize != static_cast<ULONG>(out->size() - outStart)) {
    *damage = "the length in its trailer " + At(r->at + 4) + " is not that of its data";
    return false;
  }
  r->at += kTrailerBytes;
  return true;
}

// Also true when nothing is left.
bool OnlyZeros(const Reader& r) {
  for (size_t i = r.at; i < r.file.size(); ++i)
    if (r.file[i] != 0) return false;
  return true;
}

}  // namespace

// On failure bytes may still hold output from before the damage, so callers must not use it.
bool Gunzip(const std::string& fileName, std::vector<BYTE>* bytes, std::string* damage) {
  Reader r;
  if (!ReadSmallFile(fileName, &r.file)) {
    *damage = "it cannot be read whole, or is larger than any compressed diskette";
    return false;
  }
  // Members follow one another (gzip writes them so when files are joined); zeros after the
  // last are the padding of a tape or a transfer.
  do {
    // Each call starts where the last one left r.at. The loop body runs at least once, so an empty
    // file fails as a bad header, and so does anything but zeros after the last member that is not
    // another member.
    if (!ReadHeader(&r, damage) || !InflateMember(&r, bytes, damage)) return false;
  } while (r.left() > 0 && !OnlyZeros(r));
  return true;
}

bool UnpackGzip(const std::string& fileName, std::vector<BYTE>* bytes, DecoderResult* result) {
  result->format = "gzip file";
  std::string damage;
  if (!Gunzip(fileName, bytes, &damage)) {
    result->verdict = "a damaged gzip file (" + damage + ")";
    return false;
  }
  const std::string name = StreamName(fileName);
  // An unrecognised stream of 40000 bytes is refused here, while one of 65536 or more goes on to
  // be described.
  if (!LooksLikeImage(*bytes, name) && bytes->size() < kSoleEntryShown) {
    result->verdict = "a gzip file without a diskette image";
    return false;
  }
  // DecodeInChild passes this name on for recognition. StreamName drops only the last ending, so
  // disk.cfi.gz becomes disk.cfi and is still known as CFI.
  result->members = {name};
  return true;
}
