/*
 * Keeps the four catalogs of one archive folder in step while several processes write to it. Open
 * comes first, because it sets the descriptor that FolderLock locks. Open, Reserve, Peek and
 * Commit then each take that lock, reload and mend the catalogs through LoadMended, and work from
 * what they just read. The two JSON Lines files are the source of truth and the CSVs are derived
 * from them. A number is held by a mark file from Reserve until Commit has written its line, or
 * until Release.
 */
#include "cli/catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/savefile.h"

namespace {

// A mark for number 12 is the file ".reserved-12"; its content is the process id of the run that
// holds it.
constexpr char kReservedPrefix[] = ".reserved-";

// Holds the exclusive lock on the folder for one scope. Never nest two on the same descriptor: the
// inner one would not wait, and its destructor would drop the outer one's lock. That is why
// LoadMended, NextFree, Append and Release take no lock themselves.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {
    // A signal can interrupt the wait, so it is started again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { ::flock(fd_, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// The complete lines of a file; a last line without its newline (an append cut short) is
// cut off the file. false when the file cannot be read or mended.
bool CompleteLines(const std::string& path, std::vector<std::string>* lines, std::string* why) {
  std::string text;
  // A missing catalog is an empty one, not an error: a new folder has none.
  if (!FileExists(path)) return true;
  if (!ReadWholeFile(path, &text)) return *why = path + ": cannot be read", false;
  // The offset just past the last newline: "a\nb" gives 2, so the "b" is cut off; a text with no
  // newline gives 0 and the file is emptied.
  const size_t end = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  if (end != text.size() && ::truncate(path.c_str(), static_cast<off_t>(end)) != 0)
    return *why = path + ": a line cut short cannot be taken off: " + std::strerror(errno), false;
  // Blank lines are kept in the list, so that an index here still matches the line number
  // LoadMended reports.
  for (size_t begin = 0; begin < end;) {
    const size_t nl = text.find('\n', begin);
    lines->push_back(text.substr(begin, nl - begin));
    begin = nl + 1;
  }
  return true;
}

// The full text a CSV should have for these records; the overloads of CsvLineOf let one template
// serve both record types.
template <typename Record>
std::string CsvText(const char* header, const std::vector<Record>& records) {
  std::string text = std::string(header) + "\n";
  for (const auto& r : records) text += CsvLineOf(r) + "\n";
  return text;
}

// A file that is missing or cannot be read counts as different, which makes MendCsv write it anew.
bool SameText(const std::string& path, const std::string& text) {
  std::string now;
  return ReadWholeFile(path, &now) && now == text;
}

// Appends text whole, flushed to storage; on any failure the file is cut back to its old end.
// 0 or the errno of the failure.
int AppendWhole(const std::string& path, const std::string& text, off_t* oldEnd) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  struct stat st {};
  int error = ::fstat(fd, &st) == 0 ? 0 : errno;
  *oldEnd = st.st_size;
  // A write may take only part of the text, so the loop goes on from what is done.
  for (size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno; it is given ENOSPC so that the loop ends with an
    // error.
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    if (n > 0) done += size_t(n);
  }
  // Write errors may show up only when the data is flushed, so success is not reported before
  // this.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error != 0 && ::ftruncate(fd, *oldEnd) == 0) ::fsync(fd);
  ::close(fd);
  return error;
}

// A CSV made from the JSON Lines it goes with; none while there are no records.
bool MendCsv(const std::string& path, const std::string& text, bool empty) {
  // Append writes the header only when no records are loaded, and so counts on the CSV being
  // absent in that case.
  if (empty) return !FileExists(path) || ::unlink(path.c_str()) == 0;
  // Any difference, an edit by hand included, is replaced by the text made from the JSON; a
  // matching file is not rewritten.
  return SameText(path, text) || SaveTextWhole(path, text) == NO_ERROR;
}

}  // namespace

// With "disk-###.img", 7 gives "disk-007.img" and 1234 gives "disk-1234.img": a number too wide
// for the run is not cut. The pattern must hold a '#', because without one the last substr throws.
std::string NameFor(const std::string& pattern, int number) {
  const size_t first = pattern.find('#');
  size_t last = first;
  while (last < pattern.size() && pattern[last] == '#') ++last;
  std::string digits = std::to_string(number);
  if (digits.size() < last - first) digits.insert(0, last - first - digits.size(), '0');
  return pattern.substr(0, first) + digits + pattern.substr(last);
}

Catalog::~Catalog() {
  // Release erases from reserved_, so the loop walks a copy.
  for (int n : std::set<int>(reserved_)) Release(n);
  if (dirFd_ >= 0) ::close(dirFd_);
}

bool Catalog::Open(std::string* why) {
  // EEXIST is accepted because another process may make the folder between the check and the
  // mkdir.
  if (!FileExists(dir_) && ::mkdir(dir_.c_str(), 0777) != 0 && errno != EEXIST)
    return *why = dir_ + ": the folder cannot be made (" + std::strerror(errno) + ")", false;
  dirFd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return *why = dir_ + ": not a folder that can be opened", false;
  const FolderLock lock(dirFd_);
  Loaded loaded;
  // The records are thrown away; the load is done to mend the catalogs and to refuse a folder
  // whose catalog cannot be read.
  return LoadMended(&loaded, why);
}

// Needs the folder lock and an empty loaded. Image lines are read first, because their numbers
// decide which file lines may stay.
bool Catalog::LoadMended(Loaded* loaded, std::string* why) {
  std::vector<std::string> imageLines, fileLines;
  if (!CompleteLines(Path(kCatalogJson), &imageLines, why)) return false;
  if (!CompleteLines(Path(kFilesJson), &fileLines, why)) return false;
  std::set<int> numbers;
  for (size_t i = 0; i < imageLines.size(); ++i) {
    if (imageLines[i].empty()) continue;
    const auto r = ImageRecordOf(imageLines[i]);
    // Stops before files.jsonl is rewritten: going on without this number would drop the
    // diskette's file lines as orphans.
    if (!r)
      return *why = Path(kCatalogJson) + ": line " + std::to_string(i + 1) +
                    " is no catalog line; the box is left as it is",
             false;
    numbers.insert(r->number);
    loaded->images.push_back(*r);
  }
  bool dropped = false;
  for (const auto& line : fileLines) {
    const auto r = line.empty() ? std::nullopt : FileRecordOf(line);
    // Lines of a diskette whose own line never made it in, or damaged ones, go.
    if (r && numbers.count(r->number)) {
      loaded->files.push_back(*r);
    } else {
      // Blank lines are skipped on reading but do not by themselves cause a rewrite.
      dropped = dropped || !line.empty();
    }
  }
  std::string text;
  for (const auto& r : loaded->files) text += JsonLineOf(r) + "\n";
  if (dropped && SaveTextWhole(Path(kFilesJson), text) != NO_ERROR)
    return *why = Path(kFilesJson) + ": cannot be mended", false;
  const std::string imageCsv = CsvText(kImageCsvHeader, loaded->images);
  const std::string fileCsv = CsvText(kFileCsvHeader, loaded->files);
  if (!MendCsv(Path(kCatalogCsv), imageCsv, loaded->images.empty()))
    return *why = Path(kCatalogCsv) + ": cannot be mended", false;
  if (!MendCsv(Path(kFilesCsv), fileCsv, loaded->files.empty()))
    return *why = Path(kFilesCsv) + ": cannot be mended", false;
  return true;
}

// Runs under the folder lock, as Reserve writes its marks, so a mark is not met half written.
// Marks whose owner is gone are deleted on the way.
std::set<int> Catalog::LiveReservations() {
  std::set<int> live;
  DIR* folder = ::opendir(dir_.c_str());
  if (folder == nullptr) return live;
  const size_t prefix = std::strlen(kReservedPrefix);
  while (const dirent* e = ::readdir(folder)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix, kReservedPrefix) != 0) continue;
    const int number = std::atoi(name.c_str() + prefix);
    std::string pid;
    ReadWholeFile(Path(name), &pid);
    const long owner = std::atol(pid.c_str());
    // Signal 0 sends nothing and only tests whether the process exists; EPERM means it does, under
    // another user. Zero and negative ids are ruled out first because kill takes them for process
    // groups.
    const bool alive = owner > 0 && (::kill(pid_t(owner), 0) == 0 || errno == EPERM);
    if (alive && number > 0) {
      live.insert(number);
    } else {
      ::unlink(Path(name).c_str());  // left by a run that ended without releasing it
    }
  }
  ::closedir(folder);
  return live;
}

// One lock spans both choosing and marking, so two processes cannot pick the same number. This
// process's own marks count as live too, so two calls in a row give different numbers.
bool Catalog::Reserve(const std::string& pattern, int* number, std::string* why) {
  const FolderLock lock(dirFd_);
  Loaded loaded;
  if (!LoadMended(&loaded, why)) return false;
  const int next = NextFree(loaded, pattern);
  const std::string mark = Path(kReservedPrefix + std::to_string(next));
  if (SaveTextWhole(mark, std::to_string(::getpid()) + "\n") != NO_ERROR)
    return *why = dir_ + ": a number cannot be reserved in the folder", false;
  // Noted only once the mark is on disk, so Release handles just the marks made here.
  reserved_.insert(next);
  *number = next;
  return true;
}

// Gaps are not filled: with 1, 2 and 5 catalogued and 6 reserved the result is 7, or 8 when an
// image named for 7 is already in the folder.
int Catalog::NextFree(const Loaded& loaded, const std::string& pattern) {
  int next = 1;
  for (const auto& r : loaded.images) next = std::max(next, r.number + 1);
  for (int n : LiveReservations()) next = std::max(next, n + 1);
  while (FileExists(Path(NameFor(pattern, next)))) ++next;
  return next;
}

// Marks nothing, so another process may take the number before Reserve is called. Real numbers
// start at 1, which leaves 0 free to mean failure.
int Catalog::Peek(const std::string& pattern) {
  const FolderLock lock(dirFd_);
  Loaded loaded;
  std::string why;
  return LoadMended(&loaded, &why) ? NextFree(loaded, pattern) : 0;
}

void Catalog::Release(int number) {
  // A number not reserved by this object is ignored, so another process's mark is not removed.
  if (reserved_.erase(number) == 0) return;
  ::unlink(Path(kReservedPrefix + std::to_string(number)).c_str());
}

bool Catalog::Commit(ImageRecord* image, const std::vector<FileRecord>& files, std::string* why) {
  const FolderLock lock(dirFd_);
  Loaded loaded;
  // Read afresh, since other processes may have added diskettes after Reserve.
  if (!LoadMended(&loaded, why)) return false;
  image->duplicateOf.clear();
  // The first match in catalog order wins; the image's own number is passed over.
  for (const auto& known : loaded.images)
    if (known.sha256 == image->sha256 && known.number != image->number) {
      image->duplicateOf = known.image;
      break;
    }
  // On failure the reservation stays, so the number is still held for another try.
  if (!Append(loaded, *image, files, why)) return false;
  // Released only after the line is in, so the number is covered by its mark or its catalog line
  // at every moment.
  Release(image->number);
  return true;
}

bool Catalog::Append(const Loaded& loaded, const ImageRecord& image,
                     const std::vector<FileRecord>& files, std::string* why) {
  std::string fileJson, fileCsv = loaded.files.empty() ? std::string(kFileCsvHeader) + "\n" : "";
  for (const auto& f : files) {
    fileJson += JsonLineOf(f) + "\n";
    fileCsv += CsvLineOf(f) + "\n";
  }
  const std::string imageCsv =
      (loaded.images.empty() ? std::string(kImageCsvHeader) + "\n" : "") + CsvLineOf(image) + "\n";
  // The diskette's own JSON line comes last: until it is in, the others are undone or mended.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {Path(kFilesJson), fileJson},
      {Path(kFilesCsv), files.empty() ? std::string() : fileCsv},
      {Path(kCatalogCsv), imageCsv},
      {Path(kCatalogJson), JsonLineOf(image) + "\n"}};
  std::vector<std::pair<std::string, off_t>> done;
  for (const auto& [path, text] : steps) {
    // A diskette without files skips both file catalogs.
    if (text.empty()) continue;
    const bool existed = FileExists(path);
    off_t oldEnd = 0;
    const int error = AppendWhole(path, text, &oldEnd);
    if (error == 0) {
      // An end of -1 marks a file this call created, which undoing must delete rather than
      // shorten.
      done.emplace_back(path, existed ? oldEnd : -1);
      continue;
    }
    // Only the earlier steps are undone here, as AppendWhole cuts back the file it failed on. If
    // catalog.csv fails, files.jsonl and files.csv return to their old ends.
    for (const auto& [undo, end] : done) {
      if (end < 0) {
        ::unlink(undo.c_str());
      } else if (::truncate(undo.c_str(), end) != 0) {
        // Mended at the next lock: the diskette's own line is not in.
      }
    }
    if (!existed) ::unlink(path.c_str());
    *why = path + ": the catalog cannot be written: " + std::strerror(error);
    return false;
  }
  return true;
}
