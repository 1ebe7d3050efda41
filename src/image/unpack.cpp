// The libarchive side of the decoder (trelvan-decoder only): the one diskette image inside a
// zip, gzip or xz file.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <new>

#include "image/decodefile.h"
#include "image/wording.h"

namespace {

struct Entry {
  std::string name;
  std::vector<BYTE> bytes;
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The entry's bytes, or false when it is larger than any diskette image.
bool ReadEntry(archive* a, std::vector<BYTE>* bytes) {
  BYTE block[65536];
  for (;;) {
    const la_ssize_t got = archive_read_data(a, block, sizeof block);
    if (got < 0) return false;
    if (got == 0) return true;
    if (bytes->size() + static_cast<size_t>(got) > kLargestDecoded) return false;
    bytes->insert(bytes->end(), block, block + got);
  }
}

std::string KindName(archive* a) {
  if (archive_format(a) == ARCHIVE_FORMAT_ZIP) return "zip";
  if (archive_filter_count(a) > 1) {
    const std::string filter = archive_filter_name(a, 0);
    if (filter == "gzip") return "gzip file";
    if (filter == "xz") return "xz file";
    return filter + " file";
  }
  return "archive";
}

constexpr size_t kStartBytes = 512;

// The first bytes of the entry, enough to tell an image.
bool ReadStart(archive* a, std::vector<BYTE>* start) {
  start->resize(kStartBytes);
  size_t got = 0;
  while (got < kStartBytes) {
    const la_ssize_t n = archive_read_data(a, start->data() + got, kStartBytes - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  start->resize(got);
  return true;
}

ArchivePtr OpenArchive(const std::string& fileName, DecoderResult* result) {
  ArchivePtr a(archive_read_new());
  archive_read_support_filter_xz(a.get());
  // From the central directory: a member is listed without inflating it.
  archive_read_support_format_zip_seekable(a.get());
  archive_read_support_format_raw(a.get());
  if (archive_read_open_filename(a.get(), fileName.c_str(), 65536) != ARCHIVE_OK) {
    result->verdict = std::string("an archive that cannot be opened (") +
                      (archive_error_string(a.get()) ? archive_error_string(a.get()) : "") + ")";
    return nullptr;
  }
  return a;
}

std::string Damaged(archive* a, const std::string& kind) {
  // A file is not damaged for want of memory: the decoder says what it needs.
  if (archive_errno(a) == ENOMEM) throw std::bad_alloc();
  const char* error = archive_error_string(a);
  return Article(kind) + " that is damaged (" + (error ? error : "unreadable") + ")";
}

// What an archive holds: the names of its images, and the one entry there is when it holds no
// image (to be said what it is). Holds one entry's first bytes at a time.
struct Listing {
  std::vector<std::string> images;
  std::string sole;
  int entries = 0;
  bool damaged = false;
  Entry stream;  // a gzip or xz stream, read whole (it is read once)
};

Listing ListArchive(archive* a, const std::string& fileName, const std::string& member) {
  Listing list;
  const ZipPeek peek(fileName);
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      list.damaged = true;
      break;
    }
    const bool raw = archive_format(a) == ARCHIVE_FORMAT_RAW;
    const char* path = archive_entry_pathname(entry);
    const std::string name = raw || !path ? StreamName(fileName) : path;
    if (!raw && archive_entry_filetype(entry) != AE_IFREG) continue;
    if (!member.empty() && name != member) continue;
    Entry e{name, {}};
    const bool read = raw ? ReadEntry(a, &e.bytes)
                          : peek.Start(name, kStartBytes, &e.bytes) || ReadStart(a, &e.bytes);
    if (!read) {
      list.damaged = list.damaged || archive_errno(a) != 0;
      continue;
    }
    ++list.entries;
    const bool image = !member.empty() || LooksLikeImage(e.bytes, e.name);
    const std::int64_t size =
        raw ? static_cast<std::int64_t>(e.bytes.size()) : archive_entry_size(entry);
    if (image) list.images.push_back(name);
    if (!image && size >= static_cast<std::int64_t>(kSoleEntryShown)) list.sole = name;
    if (raw) list.stream = std::move(e);
  }
  return list;
}

// The whole entry of that name, read from a fresh start of the archive.
bool ReadMember(const std::string& fileName, const std::string& name, std::vector<BYTE>* bytes,
                DecoderResult* result) {
  ArchivePtr a = OpenArchive(fileName, result);
  if (!a) return false;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
    const char* path = archive_entry_pathname(entry);
    if (!path || name != path) continue;
    if (ReadEntry(a.get(), bytes)) return true;
    break;
  }
  result->verdict = Damaged(a.get(), result->format);
  return false;
}

}  // namespace

bool UnpackArchive(const std::string& fileName, const std::string& member, std::vector<BYTE>* bytes,
                   DecoderResult* result) {
  ArchivePtr a = OpenArchive(fileName, result);
  if (!a) return false;
  Listing list = ListArchive(a.get(), fileName, member);
  const std::string kind = KindName(a.get());
  result->format = kind;
  if (!member.empty() && list.entries == 0 && !list.damaged) {
    result->verdict = Article(kind) + " without an entry named " + member;
    return false;
  }
  if (list.images.empty() && list.entries == 1 && !list.sole.empty())
    list.images.push_back(list.sole);
  if (list.images.empty()) {
    result->verdict =
        list.damaged ? Damaged(a.get(), kind) : Article(kind) + " without a diskette image";
    return false;
  }
  if (list.images.size() > 1) {
    result->members = list.images;
    result->verdict =
        Article(kind) + " holding " + std::to_string(list.images.size()) + " diskette images";
    return false;
  }
  result->members = {list.images.front()};
  if (archive_format(a.get()) == ARCHIVE_FORMAT_RAW) {
    *bytes = std::move(list.stream.bytes);
    return true;
  }
  a.reset();
  return ReadMember(fileName, list.images.front(), bytes, result);
}
