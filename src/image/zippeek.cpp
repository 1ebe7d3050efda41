// The first bytes of a zip's members, read from the central directory and the members' own
// headers with zlib (trelvan-decoder only): a member is told an image or not without inflating
// more of it than its first sector, whatever the member count.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include "image/decodefile.h"

namespace {

constexpr size_t kEndRecordBytes = 22;
constexpr size_t kLongestComment = 65535;
constexpr size_t kDirectoryEntryBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
constexpr ULONG kEndSignature = 0x06054B50;
constexpr ULONG kEntrySignature = 0x02014B50;
constexpr ULONG kLocalSignature = 0x04034B50;
constexpr USHORT kStored = 0, kDeflated = 8;
constexpr size_t kPeekInput = 65536;
// A central directory larger than this is no diskette collection.
constexpr size_t kLargestDirectory = 64u << 20;

bool ReadAt(int fd, std::uint64_t offset, size_t length, std::vector<BYTE>* out) {
  out->resize(length);
  size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(fd, out->data() + done, length - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

struct Member {
  USHORT method;
  ULONG compressed;
  ULONG localOffset;
};

bool Inflate(const std::vector<BYTE>& in, size_t want, std::vector<BYTE>* start) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  start->resize(want);
  z.next_in = const_cast<BYTE*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = start->data();
  z.avail_out = static_cast<uInt>(want);
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_out > 0 && z.avail_in > 0) rc = inflate(&z, Z_NO_FLUSH);
  start->resize(want - z.avail_out);
  inflateEnd(&z);
  return rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
}

}  // namespace

struct ZipPeek::Directory {
  std::vector<std::pair<std::string, Member>> members;  // by name, sorted
};

ZipPeek::ZipPeek(const std::string& fileName) {
  fd_ = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  const off_t size = lseek(fd_, 0, SEEK_END);
  if (size < static_cast<off_t>(kEndRecordBytes)) return;
  const size_t tail =
      std::min<size_t>(static_cast<size_t>(size), kEndRecordBytes + kLongestComment);
  std::vector<BYTE> end;
  if (!ReadAt(fd_, static_cast<std::uint64_t>(size) - tail, tail, &end)) return;
  size_t at = tail - kEndRecordBytes + 1;
  while (at-- > 0)
    if (le::Get32(&end[at]) == kEndSignature) break;
  if (at == static_cast<size_t>(-1)) return;
  const ULONG directorySize = le::Get32(&end[at + 12]);
  const ULONG directoryOffset = le::Get32(&end[at + 16]);
  // Zip64 keeps its figures elsewhere; libarchive reads such a zip.
  if (directorySize > kLargestDirectory || directoryOffset == 0xFFFFFFFF) return;
  std::vector<BYTE> dir;
  if (!ReadAt(fd_, directoryOffset, directorySize, &dir)) return;
  auto directory = std::make_unique<Directory>();
  for (size_t p = 0; p + kDirectoryEntryBytes <= dir.size();) {
    if (le::Get32(&dir[p]) != kEntrySignature) return;
    const size_t nameLength = le::Get16(&dir[p + 28]);
    const size_t skip = nameLength + le::Get16(&dir[p + 30]) + le::Get16(&dir[p + 32]);
    if (dir.size() - p - kDirectoryEntryBytes < skip) return;
    const std::string name(reinterpret_cast<const char*>(&dir[p + kDirectoryEntryBytes]),
                           nameLength);
    directory->members.push_back(
        {name, {le::Get16(&dir[p + 10]), le::Get32(&dir[p + 20]), le::Get32(&dir[p + 42])}});
    p += kDirectoryEntryBytes + skip;
  }
  std::sort(directory->members.begin(), directory->members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  directory_ = std::move(directory);
}

ZipPeek::~ZipPeek() {
  if (fd_ >= 0) close(fd_);
}

bool ZipPeek::Start(const std::string& name, size_t want, std::vector<BYTE>* start) const {
  if (!directory_) return false;
  const auto& members = directory_->members;
  const auto found =
      std::lower_bound(members.begin(), members.end(), name,
                       [](const auto& m, const std::string& n) { return m.first < n; });
  if (found == members.end() || found->first != name) return false;
  const Member& m = found->second;
  if (m.method != kStored && m.method != kDeflated) return false;
  std::vector<BYTE> local;
  if (!ReadAt(fd_, m.localOffset, kLocalHeaderBytes, &local) ||
      le::Get32(local.data()) != kLocalSignature)
    return false;
  const std::uint64_t data = std::uint64_t{m.localOffset} + kLocalHeaderBytes +
                             le::Get16(&local[26]) + le::Get16(&local[28]);
  std::vector<BYTE> in;
  const size_t input = std::min<size_t>(m.compressed, m.method == kStored ? want : kPeekInput);
  if (!ReadAt(fd_, data, input, &in)) return false;
  if (m.method == kStored) {
    *start = std::move(in);
    return true;
  }
  return Inflate(in, want, start);
}
