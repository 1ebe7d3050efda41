// The libarchive side of the decoder (child process only): the one diskette image inside a
// zip, gzip or xz file.
#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "image/decoder.h"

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

std::string Article(const std::string& word) {
  return std::string(word[0] == 'x' || word[0] == 'a' ? "an " : "a ") + word;
}

}  // namespace

bool UnpackArchive(const std::string& fileName, const std::string& member, std::vector<BYTE>* bytes,
                   DecoderResult* result) {
  ArchivePtr a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_format_zip(a.get());
  archive_read_support_format_raw(a.get());
  if (archive_read_open_filename(a.get(), fileName.c_str(), 65536) != ARCHIVE_OK) {
    result->verdict = std::string("an archive that cannot be opened (") +
                      (archive_error_string(a.get()) ? archive_error_string(a.get()) : "") + ")";
    return false;
  }
  std::vector<Entry> images;
  Entry sole;
  int entries = 0;
  bool chosenFound = false;
  bool damaged = false;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      damaged = true;
      break;
    }
    const bool raw = archive_format(a.get()) == ARCHIVE_FORMAT_RAW;
    const char* path = archive_entry_pathname(entry);
    const std::string name = raw || !path ? StreamName(fileName) : path;
    if (!raw && archive_entry_filetype(entry) != AE_IFREG) continue;
    if (!member.empty() && name != member) continue;
    Entry e{name, {}};
    if (!ReadEntry(a.get(), &e.bytes)) {
      damaged = damaged || archive_errno(a.get()) != 0;
      continue;
    }
    if (!member.empty()) chosenFound = true;
    ++entries;
    if (member.empty() && !LooksLikeImage(e.bytes, e.name)) {
      // The one entry of an archive, of a diskette's size at least, is said what it is.
      if (e.bytes.size() >= kSoleEntryShown) sole = std::move(e);
      continue;
    }
    // Of a second image on only the names are wanted: a zip of many images holds no more
    // than one of them in memory.
    if (!images.empty()) {
      images.front().bytes.clear();
      e.bytes.clear();
    }
    images.push_back(std::move(e));
  }
  const std::string kind = KindName(a.get());
  result->format = kind;
  if (!member.empty() && !chosenFound) {
    result->verdict = Article(kind) + " without an entry named " + member;
    return false;
  }
  if (images.empty() && entries == 1 && !sole.bytes.empty()) images.push_back(std::move(sole));
  if (images.empty()) {
    result->verdict =
        damaged ? Article(kind) + " that is damaged (" +
                      std::string(archive_error_string(a.get()) ? archive_error_string(a.get())
                                                                : "unreadable") +
                      ")"
                : Article(kind) + " without a diskette image";
    return false;
  }
  if (images.size() > 1) {
    for (const Entry& e : images) result->members.push_back(e.name);
    result->verdict =
        Article(kind) + " holding " + std::to_string(images.size()) + " diskette images";
    return false;
  }
  *bytes = std::move(images.front().bytes);
  result->members = {images.front().name};
  return true;
}
