// The parent's side of decoding: the child process, the memory file it fills and the report it
// sends back through a pipe.
#include "image/archival.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "image/decoder.h"
#include "image/wording.h"
#include "platform/writeall.h"

namespace {

// A decoder that has not answered in this time is taken for one caught in a loop.
constexpr int kDecoderWaitMs = 30000;
constexpr rlim_t kDecoderCpuSeconds = 20;
constexpr size_t kLargestReport = 1u << 20;
constexpr int kChildCrashed = 70;

enum : ULONG { kTagOk = 1, kTagFormat, kTagGeometry, kTagMissing, kTagVerdict, kTagMember };

std::mutex memberLock;
std::string chosenMember;

void PutRecord(std::string* out, ULONG tag, const void* data, size_t length) {
  BYTE head[8];
  le::Put32(head, tag);
  le::Put32(head + 4, static_cast<ULONG>(length));
  out->append(reinterpret_cast<const char*>(head), sizeof head);
  out->append(static_cast<const char*>(data), length);
}

std::string Serialise(const DecoderResult& r) {
  std::string out;
  const BYTE ok = r.ok ? 1 : 0;
  PutRecord(&out, kTagOk, &ok, 1);
  PutRecord(&out, kTagFormat, r.format.data(), r.format.size());
  if (r.bySectors) {
    BYTE g[7];
    g[0] = r.geometry.heads;
    le::Put16(g + 1, r.geometry.cylinders);
    le::Put16(g + 3, r.geometry.sectorsPerTrack);
    le::Put16(g + 5, r.geometry.bytesPerSector);
    PutRecord(&out, kTagGeometry, g, sizeof g);
  }
  std::string missing;
  for (ULONG s : r.missingSectors) {
    BYTE b[4];
    le::Put32(b, s);
    missing.append(reinterpret_cast<const char*>(b), 4);
  }
  PutRecord(&out, kTagMissing, missing.data(), missing.size());
  PutRecord(&out, kTagVerdict, r.verdict.data(), r.verdict.size());
  for (const std::string& m : r.members) PutRecord(&out, kTagMember, m.data(), m.size());
  return out;
}

// False when the report is not one the child wrote whole.
bool Parse(const std::string& in, DecoderResult* r) {
  size_t at = 0;
  bool sawOk = false;
  while (at < in.size()) {
    if (in.size() - at < 8) return false;
    const auto* p = reinterpret_cast<const BYTE*>(in.data() + at);
    const ULONG tag = le::Get32(p), length = le::Get32(p + 4);
    at += 8;
    if (length > in.size() - at) return false;
    const std::string value = in.substr(at, length);
    const auto* v = reinterpret_cast<const BYTE*>(value.data());
    at += length;
    switch (tag) {
      case kTagOk:
        if (length != 1) return false;
        r->ok = v[0] == 1;
        sawOk = true;
        break;
      case kTagFormat:
        r->format = value;
        break;
      case kTagGeometry:
        if (length != 7) return false;
        r->bySectors = true;
        r->geometry = {v[0], le::Get16(v + 1), le::Get16(v + 3), le::Get16(v + 5)};
        break;
      case kTagMissing:
        if (length % 4 != 0) return false;
        for (ULONG i = 0; i < length; i += 4) r->missingSectors.push_back(le::Get32(v + i));
        break;
      case kTagVerdict:
        r->verdict = value;
        break;
      case kTagMember:
        r->members.push_back(value);
        break;
      default:
        return false;
    }
  }
  return sawOk;
}

// Set by the sanitizers' runtime where one is linked in (the fuzz and asan builds).
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

[[noreturn]] void EndChildAtOnce() {
  _exit(kChildCrashed);
}

// A fault of a library in the child is the child's end, nothing more: no handler of the
// parent's (a fuzzer's or a sanitizer's) may take it for a crash of the program.
void TakeFaultsAsTheChildsEnd() {
  for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(fault, SIG_DFL);
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(EndChildAtOnce);
}

[[noreturn]] void RunChild(const std::function<DecoderResult(int)>& work, int outFd, int reportFd) {
  TakeFaultsAsTheChildsEnd();
  // The libraries talk on the standard streams; nothing of theirs belongs on the program's.
  const int quiet = open("/dev/null", O_RDWR);
  if (quiet >= 0) {
    dup2(quiet, 0);
    dup2(quiet, 1);
    dup2(quiet, 2);
  }
  const rlimit cpu{kDecoderCpuSeconds, kDecoderCpuSeconds};
  setrlimit(RLIMIT_CPU, &cpu);
  const rlimit size{kLargestDecoded, kLargestDecoded};
  setrlimit(RLIMIT_FSIZE, &size);
  const std::string report = Serialise(work(outFd));
  (void)WriteAll(reportFd, report.data(), report.size());
  _exit(0);
}

// The child's report, read until it closes its end or the time is up.
bool ReadReport(int fd, std::string* report) {
  char block[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kDecoderWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (report->size() + static_cast<size_t>(got) > kLargestReport) return false;
    report->append(block, static_cast<size_t>(got));
  }
}

}  // namespace

DecodedFile::~DecodedFile() {
  if (fd >= 0) close(fd);
}

std::string DecodedFile::path() const {
  return "/proc/self/fd/" + std::to_string(fd);
}

void SetArchiveMember(const std::string& name) {
  std::lock_guard guard(memberLock);
  chosenMember = name;
}

std::string ArchiveMember() {
  std::lock_guard guard(memberLock);
  return chosenMember;
}

JobEnd DecodeArchivalFileEntry(const std::string& fileName, const ArchivalFormat& format,
                               const std::string& member, DecodedFile* decoded);

std::string FormatNoun(const ArchivalFormat& format) {
  return Article(format.name) + (format.libdskType ? " file" : "");
}

namespace {

// Runs work in a child process that writes into the memory file of out; false when the child
// did not come back with a whole report (*how says what became of it).
bool RunInChild(const std::function<DecoderResult(int)>& work, DecodedFile* out,
                DecoderResult* result, std::string* how) {
  out->fd = memfd_create("trelvan-image", MFD_CLOEXEC);
  int pipeFds[2];
  if (out->fd < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
    *how = "could not start";
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    *how = "could not start";
    return false;
  }
  if (child == 0) {
    close(pipeFds[0]);
    RunChild(work, out->fd, pipeFds[1]);
  }
  close(pipeFds[1]);
  std::string report;
  const bool answered = ReadReport(pipeFds[0], &report);
  close(pipeFds[0]);
  if (!answered) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (answered && WIFEXITED(status) && WEXITSTATUS(status) == 0 && Parse(report, result))
    return true;
  *how = !answered ? "did not finish" : "failed";
  if (WIFSIGNALED(status)) *how = "crashed: signal " + std::to_string(WTERMSIG(status));
  return false;
}

}  // namespace

JobEnd DecodeArchivalFile(const std::string& fileName, const ArchivalFormat& format,
                          DecodedFile* decoded) {
  return DecodeArchivalFileEntry(fileName, format, ArchiveMember(), decoded);
}

std::vector<std::string> ImagesInArchive(const std::string& fileName) {
  std::array<BYTE, 64> start{};
  size_t got = 0;
  if (std::FILE* f = std::fopen(fileName.c_str(), "rb")) {
    got = std::fread(start.data(), 1, start.size(), f);
    std::fclose(f);
  }
  const ArchivalFormat* format = ArchivalFormatOf(std::span(start.data(), got), fileName);
  if (format == nullptr || format->libdskType != nullptr) return {};
  DecodedFile decoded;
  DecodeArchivalFileEntry(fileName, *format, "", &decoded);
  if (decoded.members.size() < 2) return {};
  return decoded.members;
}

JobEnd DecodeArchivalFileEntry(const std::string& fileName, const ArchivalFormat& format,
                               const std::string& member, DecodedFile* decoded) {
  DecoderResult result;
  std::string how;
  if (!RunInChild([&](int fd) { return DecodeInChild(fileName, member, fd); }, decoded, &result,
                  &how)) {
    decoded->verdict = "a damaged " + std::string(format.name) +
                       (format.libdskType ? " file" : "") + " (its decoder " + how + ")";
    return kNotAnImage;
  }
  decoded->format = result.format;
  decoded->bySectors = result.bySectors;
  decoded->geometry = result.geometry;
  decoded->missingSectors = std::move(result.missingSectors);
  decoded->members = std::move(result.members);
  decoded->verdict = result.verdict;
  if (!result.ok) {
    if (decoded->verdict.empty())
      decoded->verdict = Article(result.format) + " that holds no image";
    return kNotAnImage;
  }
  struct stat about {};
  if (fstat(decoded->fd, &about) != 0 || about.st_size <= 0) {
    decoded->verdict = Article(result.format) + " holding an empty file";
    return kNotAnImage;
  }
  lseek(decoded->fd, 0, SEEK_SET);
  return {};
}

JobEnd EncodeImageDisk(std::span<const BYTE> image, const FileGeometry& geometry,
                       DecodedFile* encoded) {
  DecoderResult result;
  std::string how;
  if (!RunInChild([&](int fd) { return WriteWithLibdsk(image, geometry, "imd", fd); }, encoded,
                  &result, &how) ||
      !result.ok) {
    encoded->verdict = result.verdict.empty() ? "libdsk's ImageDisk writer " + how : result.verdict;
    return SystemError(ERROR_WRITE_FAULT);
  }
  lseek(encoded->fd, 0, SEEK_SET);
  return {};
}
