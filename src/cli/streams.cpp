#include "cli/streams.h"

#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

bool utf8 = true;

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The length of the UTF-8 sequence that text begins with; 0 when it is none.
size_t Utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80                   ? 1
                        : lead >= 0xC2 && lead < 0xE0 ? 2
                        : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF5 ? 4
                                                      : 0;
  if (length == 0 || length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  return length;
}

// One stream's conversion. Several threads may write to standard error; the stream's own lock
// is glibc's, which the thread checkers do not see, so the state has a lock of its own.
struct Conversion {
  int fd = -1;
  iconv_t converter = reinterpret_cast<iconv_t>(-1);
  std::mutex lock;
  std::string unfinished;  // the start of a UTF-8 sequence that the next write ends
};

std::string Convert(Conversion& c, std::string_view text) {
  std::string in = c.unfinished;
  in.append(text);
  c.unfinished.clear();
  std::string out;
  char* from = in.data();
  size_t left = in.size();
  while (left > 0) {
    char buffer[1024];
    char* to = buffer;
    size_t room = sizeof buffer;
    const size_t result = iconv(c.converter, &from, &left, &to, &room);
    out.append(buffer, static_cast<size_t>(to - buffer));
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    if (errno == EINVAL) {
      c.unfinished.assign(from, left);
      break;
    }
    // A character the set has no sign for becomes "?"; bytes that are no UTF-8 (a file name
    // given in the locale's own set) go out as they came.
    const size_t length = Utf8SequenceLength(std::string_view(from, left));
    out.push_back(length == 0 ? *from : '?');
    from += length == 0 ? 1 : length;
    left -= length == 0 ? 1 : length;
  }
  return out;
}

ssize_t WriteConverted(void* cookie, const char* data, size_t size) {
  auto& c = *static_cast<Conversion*>(cookie);
  std::lock_guard guard(c.lock);
  if (const int error = WriteAll(c.fd, Convert(c, std::string_view(data, size)))) {
    errno = error;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int CloseConverted(void* cookie) {
  auto& c = *static_cast<Conversion*>(cookie);
  std::lock_guard guard(c.lock);
  const int error = WriteAll(c.fd, c.unfinished);
  c.unfinished.clear();
  return error == 0 ? 0 : -1;
}

// The stream that replaces one of the standard ones; null when the set has no converter.
std::FILE* ConvertingStream(int fd, const char* charset, int buffering) {
  static Conversion conversions[3];  // by descriptor; never destroyed before the last output
  Conversion& c = conversions[fd];
  c.fd = fd;
  c.converter = iconv_open((std::string(charset) + "//TRANSLIT").c_str(), "UTF-8");
  if (c.converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  std::FILE* stream = fopencookie(&c, "w", {nullptr, WriteConverted, nullptr, CloseConverted});
  if (stream != nullptr) setvbuf(stream, nullptr, buffering, buffering == _IONBF ? 0 : BUFSIZ);
  return stream;
}

}  // namespace

void SetUpStandardStreams() {
  std::setlocale(LC_ALL, "");
  // Numbers in JSON and in texts that scripts read keep their point.
  std::setlocale(LC_NUMERIC, "C");
  signal(SIGPIPE, SIG_IGN);
  const char* charset = nl_langinfo(CODESET);
  if (charset == nullptr || std::strcmp(charset, "UTF-8") == 0) return;
  std::FILE* out =
      ConvertingStream(STDOUT_FILENO, charset, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
  std::FILE* err = ConvertingStream(STDERR_FILENO, charset, _IONBF);
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    return;
  }
  // glibc's standard streams are variables meant to be set.
  stdout = out;
  stderr = err;
  utf8 = false;
}

bool CharsetIsUtf8() {
  return utf8;
}

bool FlushStandardOutput(std::string* why) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  *why = errno != 0 ? std::strerror(errno) : "write error";
  return false;
}

int WriteBytesToStandardOutput(std::span<const unsigned char> bytes) {
  if (std::fflush(stdout) != 0) return errno;
  return WriteAll(STDOUT_FILENO,
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
