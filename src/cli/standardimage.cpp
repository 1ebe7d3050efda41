/*
 * Gives image code that works on named files a way to use pipes. Input is copied once into a
 * memory file, and its /proc path, or the reason it failed, is kept for later calls. For output,
 * Create makes a temporary folder and a path in it, the caller saves the image there, and Send
 * copies it out. Folder and path are also held in globals under a lock, so the destructor and the
 * exit list share one clean-up.
 */
#include "cli/standardimage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "cli/savefile.h"
#include "cli/streams.h"
#include "platform/dos.h"

namespace {

// Far above any image file or archive of diskettes; what is larger is no image.
constexpr size_t kLargestInput = 64u << 20;

std::string ReadStandardInput(std::string* why) {
  if (isatty(STDIN_FILENO)) {
    *why = "standard input is a terminal; give the image through a pipe or with < FILE";
    return "";
  }
  const int file = memfd_create("trelvan-standard-input", MFD_CLOEXEC);
  if (file < 0) {
    *why = std::string("standard input: ") + std::strerror(errno);
    return "";
  }
  const auto fail = [&](const std::string& reason) {
    *why = "standard input: " + reason;
    ::close(file);
    return std::string();
  };
  std::vector<char> buffer(1u << 16);
  size_t total = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) break;
    total += static_cast<size_t>(got);
    // Exactly 64 MiB passes; one byte more is refused before it is stored.
    if (total > kLargestInput) return fail("more than 64 MB, larger than any diskette image file");
    if (::write(file, buffer.data(), static_cast<size_t>(got)) != got)
      return fail(std::strerror(errno));
  }
  // The descriptor is left open because this path works only while it is; opening the path starts
  // at offset 0, not where the writes ended.
  return "/proc/self/fd/" + std::to_string(file);
}

// The folder of the image on its way to standard output, for the exit list.
std::mutex pendingLock;
std::string pendingFolder, pendingPath;

void RemovePending(USHORT) {
  std::lock_guard guard(pendingLock);
  // The file goes first, since rmdir removes only an empty folder.
  if (!pendingPath.empty()) ::unlink(pendingPath.c_str());
  if (!pendingFolder.empty()) ::rmdir(pendingFolder.c_str());
  // Emptied so that the exit list, running after the destructor, finds nothing to remove.
  pendingPath.clear();
  pendingFolder.clear();
}

}  // namespace

std::string OperandName(const std::string& path, bool saved) {
  if (path != kStandardStream) return path;
  return saved ? "standard output" : "standard input";
}

std::string StandardInputImage(std::string* why) {
  static std::string path, failure;
  static bool read = false;
  if (!read) {
    read = true;
    path = ReadStandardInput(&failure);
  }
  *why = failure;
  return path;
}

std::string FileToOpen(const std::string& path) {
  std::string why;
  return path == kStandardStream ? StandardInputImage(&why) : path;
}

StandardOutputImage::~StandardOutputImage() {
  RemovePending(0);
}

bool StandardOutputImage::Create(std::string* why) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/trelvan-standard-output-XXXXXX";
  DosExitList(EXLST_ADD, RemovePending);
  // Held from making the folder to recording it, so a clean-up on another thread cannot run in
  // between.
  std::lock_guard guard(pendingLock);
  if (mkdtemp(pattern.data()) == nullptr) {
    *why = pattern + ": " + std::strerror(errno);
    return false;
  }
  folder_ = pendingFolder = pattern;
  path_ = pendingPath = pattern + "/image";
  return true;
}

bool StandardOutputImage::Send(std::string* why) {
  std::string bytes;
  if (!ReadWholeFile(path_, &bytes)) {
    *why = path_ + ": " + std::strerror(errno);
    return false;
  }
  const int error = WriteBytesToStandardOutput(
      std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  if (error != 0) *why = std::strerror(error);
  return error == 0;
}
