// The program's side of decoding: the decoder executable, the memory file it fills and the
// report it sends back through a pipe.
#include "image/archival.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/jobrecord.h"
#include "image/decoder.h"
#include "image/wording.h"
#include "platform/dos.h"

// Runs a separate decoder process for each image to be decoded or encoded, and turns what comes
// back into a DecodedFile. Both directions go through RunDecoder, which creates the memory file,
// starts the child, collects its report from a pipe and reaps it. The image travels through the
// memory file and everything else through the report, so an outcome counts only when the report is
// complete, the exit status is 0 and the report parses. Running children are listed under one lock
// shared with the exit list, and the chosen archive member sits under another.
extern char** environ;

namespace {

// A decoder that has not answered in this time is taken for one caught in a loop.
constexpr int kDecoderWaitSeconds = 30;
// Also the longest a stop request goes unnoticed while the decoder is silent, since ReadReport
// looks at the flag once per round.
constexpr int kPollMs = 100;
constexpr size_t kLargestReport = 1u << 20;

std::mutex memberLock;
std::string chosenMember;

// Decoders running now; the exit list ends and reaps them.
std::mutex liveLock;
std::vector<pid_t> liveDecoders;

// Clearing the list tells a Reap that comes later that its child is already gone. The lock is held
// throughout, so no decoder can be started or reaped in between.
void EndLiveDecoders(USHORT) {
  std::lock_guard guard(liveLock);
  for (pid_t pid : liveDecoders) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  liveDecoders.clear();
}

void HookExitList() {
  static std::once_flag hooked;
  std::call_once(hooked, [] { DosExitList(EXLST_ADD, EndLiveDecoders); });
}

// Reaps the decoder unless the exit list has already done so.
int Reap(pid_t pid) {
  // Removing the pid and waiting for it happen under one lock. Otherwise EndLiveDecoders could
  // signal a number that was already reaped and given to another process.
  std::lock_guard guard(liveLock);
  const auto found = std::find(liveDecoders.begin(), liveDecoders.end(), pid);
  // As a wait status, -1 counts neither as an exit nor as a death by signal, so HowItEnded words
  // it as "failed".
  if (found == liveDecoders.end()) return -1;
  liveDecoders.erase(found);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// Beside an installed program (its libexec folder), else in the build tree, else where the
// installation put it.
std::string DecoderPath() {
  std::array<char, 4096> self{};
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n > 0) {
    std::string dir(self.data(), static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/'));
    const std::string beside = dir + "/" TRELVAN_LIBEXEC_FROM_BIN "/trelvan-decoder";
    if (Exists(beside)) return beside;
  }
  if (Exists(TRELVAN_DECODER_BUILT)) return TRELVAN_DECODER_BUILT;
  return TRELVAN_DECODER_INSTALLED;
}

enum class Answer { kWhole, kTimeUp, kStopped, kTooLong };

// The decoder's report, read until it closes its end, the time is up or the job is stopped.
Answer ReadReport(int fd, std::string* report) {
  char block[4096];
  for (int waited = 0;;) {
    if (Job.StopRequested.load(std::memory_order_relaxed) != 0) return Answer::kStopped;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Answer::kTimeUp;
    if (ready == 0) {
      // Only silent rounds count: 300 polls of 100 ms without data make up the 30 s. Arriving data
      // neither adds to the sum nor resets it, so a decoder that keeps sending is bounded by
      // kLargestReport instead.
      if ((waited += kPollMs) >= kDecoderWaitSeconds * 1000) return Answer::kTimeUp;
      continue;
    }
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Answer::kTimeUp;
    if (got == 0) return Answer::kWhole;
    // Tested before appending, so the report never grows past the limit; one of exactly 1048576
    // bytes is still accepted.
    if (report->size() + static_cast<size_t>(got) > kLargestReport) return Answer::kTooLong;
    report->append(block, static_cast<size_t>(got));
  }
}

// A clean start for the decoder: no signal blocked or caught, whatever this thread had.
bool SpawnAttributes(posix_spawnattr_t* attr) {
  if (posix_spawnattr_init(attr) != 0) return false;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return true;
}

// The descriptors passed in are close-on-exec, so the child keeps only the copies made here under
// the fixed numbers the decoder expects. Standard input, output and error go to /dev/null, which
// keeps library messages off the program's terminal.
bool SpawnFiles(posix_spawn_file_actions_t* files, int imageFd, int reportFd, int inputFd) {
  if (posix_spawn_file_actions_init(files) != 0) return false;
  for (int quiet = 0; quiet <= 2; ++quiet)
    posix_spawn_file_actions_addopen(files, quiet, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(files, imageFd, kDecoderImageFd);
  posix_spawn_file_actions_adddup2(files, reportFd, kDecoderReportFd);
  if (inputFd >= 0) posix_spawn_file_actions_adddup2(files, inputFd, kDecoderInputFd);
  return true;
}

struct Outcome {
  bool whole = false;
  bool stopped = false;
  std::string how;  // what became of a decoder that sent no whole report
};

// The answer is examined before the status, because RunDecoder kills a decoder that was too slow
// or too talkative and its status would then show only SIGKILL. A SIGKILL that gets past those
// tests is put down to the processor time limit, like SIGXCPU.
std::string HowItEnded(Answer answer, int status) {
  if (answer == Answer::kTimeUp)
    return "did not finish within " + std::to_string(kDecoderWaitSeconds) + " s";
  if (answer == Answer::kTooLong) return "sent a report too long to be one";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kDecoderOutOfMemory)
    return "needs more than " + std::to_string(kDecoderMemoryMb) + " MB";
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
    return "did not finish within " + std::to_string(kDecoderCpuSeconds) + " s";
  if (WIFSIGNALED(status)) return "crashed: signal " + std::to_string(WTERMSIG(status));
  return "failed";
}

// Runs the decoder with args; it writes into the memory file of out. inputFd, when there is
// one, is what it reads.
Outcome RunDecoder(std::vector<std::string> args, int inputFd, DecodedFile* out,
                   DecoderResult* result) {
  Outcome o;
  // The descriptor belongs to out from here on, also when a later step fails. Any earlier one is
  // overwritten without being closed, so out must be a fresh record.
  out->fd = memfd_create("trelvan-image", MFD_CLOEXEC);
  int pipeFds[2];
  if (out->fd < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
    o.how = "could not start";
    return o;
  }
  args.insert(args.begin(), {"trelvan-decoder", std::to_string(getpid())});
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change between here and the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string path = DecoderPath();
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t files;
  pid_t pid = -1;
  const bool ready = SpawnAttributes(&attr) && SpawnFiles(&files, out->fd, pipeFds[1], inputFd);
  HookExitList();
  std::unique_lock guard(liveLock);
  // Noted under the same lock it is started in: the exit list never misses a decoder.
  const bool started =
      ready && posix_spawn(&pid, path.c_str(), &files, &attr, argv.data(), environ) == 0;
  if (started) liveDecoders.push_back(pid);
  guard.unlock();
  if (ready) {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
  }
  // The parent's copy of the write end has to go before reading: the pipe reports its end only
  // once no writer is left, and ReadReport would otherwise wait until the time is up.
  close(pipeFds[1]);
  if (!started) {
    close(pipeFds[0]);
    o.how = "could not start (" + path + ")";
    return o;
  }
  std::string report;
  const Answer answer = ReadReport(pipeFds[0], &report);
  close(pipeFds[0]);
  // Without the kill, Reap would wait for a decoder that may never end, holding liveLock
  // meanwhile.
  if (answer != Answer::kWhole) kill(pid, SIGKILL);
  const int status = Reap(pid);
  o.stopped = answer == Answer::kStopped;
  o.whole = answer == Answer::kWhole && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            ParseReport(report, result);
  if (!o.whole) o.how = HowItEnded(answer, status);
  return o;
}

// A decoder our own limits ended says nothing about the file.
bool EndedByLimit(const std::string& how) {
  // Matches the opening words set by HowItEnded and RunDecoder, so a change of wording there must
  // be repeated here.
  return how.rfind("did not finish", 0) == 0 || how.rfind("needs more", 0) == 0 ||
         how.rfind("could not start", 0) == 0;
}

}  // namespace

DecodedFile::~DecodedFile() {
  if (fd >= 0) close(fd);
}

std::string DecodedFile::path() const {
  // Valid only within this process and while the record lives. Opening it gives a new file offset,
  // independent of fd's.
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

std::string FormatNoun(const ArchivalFormat& format) {
  return Article(format.name) + (format.libdskType ? " file" : "");
}

namespace {

// Takes the member as an argument so that ImagesInArchive can ask with none, whatever has been
// chosen for the job.
JobEnd DecodeArchivalFileEntry(const std::string& fileName, const ArchivalFormat& format,
                               const std::string& member, DecodedFile* decoded) {
  DecoderResult result;
  const Outcome o = RunDecoder({"decode", fileName, member}, -1, decoded, &result);
  // Comes before the test of whole, since a stopped decoder has no whole report either and would
  // be given a verdict on the file.
  if (o.stopped) return kEndedWithoutMessage;
  if (!o.whole) {
    const std::string noun = std::string(format.name) + (format.libdskType ? " file" : "");
    // A time limit gives "a zip whose decoder did not finish within 30 s"; a crash gives "a
    // damaged zip (its decoder crashed: signal 11)".
    decoded->verdict = EndedByLimit(o.how) ? Article(noun) + " whose decoder " + o.how
                                           : "a damaged " + noun + " (its decoder " + o.how + ")";
    return kNotAnImage;
  }
  decoded->format = result.format;
  decoded->bySectors = result.bySectors;
  decoded->geometry = result.geometry;
  decoded->missingSectors = std::move(result.missingSectors);
  // Copied before ok is tested, because a refused archive still has to hand its list of images to
  // the caller.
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
  // The decoder wrote through a duplicate of this descriptor, which shares its offset, so the
  // offset may stand at the end of the image.
  lseek(decoded->fd, 0, SEEK_SET);
  return {};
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
  // Only a zip holds several images.
  if (format == nullptr || std::strcmp(format->name, "zip") != 0) return {};
  DecodedFile decoded;
  // The result is ignored on purpose: an archive that needs a choice ends in kNotAnImage, yet its
  // members are filled in.
  DecodeArchivalFileEntry(fileName, *format, "", &decoded);
  if (decoded.members.size() < 2) return {};
  return decoded.members;
}

JobEnd EncodeImageDisk(std::span<const BYTE> image, const FileGeometry& geometry,
                       DecodedFile* encoded) {
  const int input = memfd_create("trelvan-encode", MFD_CLOEXEC);
  bool written = input >= 0;
  // write may take less than it was offered, so the loop goes on from what was stored. A result of
  // 0 counts as a failure, which keeps it from looping forever.
  for (size_t done = 0; written && done < image.size();) {
    const ssize_t put = write(input, image.data() + done, image.size() - done);
    written = put > 0;
    if (written) done += static_cast<size_t>(put);
  }
  DecoderResult result;
  Outcome o;
  if (written) {
    o = RunDecoder(
        {"encode-imd", std::to_string(geometry.heads), std::to_string(geometry.cylinders),
         std::to_string(geometry.sectorsPerTrack), std::to_string(geometry.bytesPerSector)},
        input, encoded, &result);
  } else {
    o.how = "could not be given the image";
  }
  if (input >= 0) close(input);
  if (!o.whole || !result.ok) {
    encoded->verdict =
        result.verdict.empty() ? "libdsk's ImageDisk writer " + o.how : result.verdict;
    return SystemError(ERROR_WRITE_FAULT);
  }
  lseek(encoded->fd, 0, SEEK_SET);
  return {};
}
