// trelvan-decoder: decodes one file for the program that started it, away from it, since
// libdsk and libarchive are not ours to trust on damaged files. A crash, a loop or a runaway
// output here ends only this process.
//   trelvan-decoder PARENT-PID decode FILE [MEMBER]
//   trelvan-decoder PARENT-PID encode-imd HEADS CYLINDERS SECTORS BYTES
// It writes the image into descriptor 3 and its report into descriptor 4 (an encode reads the
// image from descriptor 5).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "image/decodefile.h"
#include "platform/writeall.h"

namespace {

// The sanitizers reserve terabytes of address space for their shadow: no memory limit then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  setrlimit(resource, &limit);
}

void SetLimits() {
  // SIGXCPU at the soft limit, SIGKILL a second later should it be caught.
  Limit(RLIMIT_CPU, kDecoderCpuSeconds, kDecoderCpuSeconds + 1);
  Limit(RLIMIT_FSIZE, kLargestDecoded, kLargestDecoded);
  // Writes past the size limit fail instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  if (!kSanitized) Limit(RLIMIT_AS, rlim_t{kDecoderMemoryMb} << 20, rlim_t{kDecoderMemoryMb} << 20);
  Limit(RLIMIT_CORE, 0, 0);
}

bool ReadAll(int fd, std::vector<BYTE>* bytes) {
  struct stat about {};
  if (fstat(fd, &about) != 0 || about.st_size < 0 ||
      static_cast<std::uint64_t>(about.st_size) > kLargestDecoded)
    return false;
  bytes->resize(static_cast<size_t>(about.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got =
        pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

USHORT Number(const char* text) {
  return static_cast<USHORT>(std::strtoul(text, nullptr, 10));
}

DecoderResult Encode(char** args) {
  const FileGeometry geometry{static_cast<BYTE>(Number(args[0])), Number(args[1]), Number(args[2]),
                              Number(args[3])};
  std::vector<BYTE> image;
  if (!ReadAll(kDecoderInputFd, &image)) {
    DecoderResult result;
    result.verdict = "the decoder could not read the image to encode";
    return result;
  }
  return WriteWithLibdsk(image, geometry, "imd", kDecoderImageFd);
}

bool WriteReport(const std::string& report) {
  return WriteAll(kDecoderReportFd, report.data(), report.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the program that started it, also when that one is killed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 3 || std::strtol(argv[1], nullptr, 10) != getppid()) return 2;
  SetLimits();
  const std::string command = argv[2];
  DecoderResult result;
  try {
    if (command == "decode" && argc >= 4) {
      result = DecodeInChild(argv[3], argc >= 5 ? argv[4] : "", kDecoderImageFd);
    } else if (command == "encode-imd" && argc == 7) {
      result = Encode(argv + 3);
    } else {
      return 2;
    }
  } catch (const std::bad_alloc&) {
    return kDecoderOutOfMemory;
  }
  return WriteReport(SerialiseReport(result)) ? 0 : 1;
}
