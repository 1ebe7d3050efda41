// Files over POSIX descriptors: open flags, share modes, transfers, positions, and the seam
// through which the diskette layer plugs in A: and B:.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos.h"
#include "platform/fileobject.h"

namespace {

// Drives the Dos file calls against real files in a fresh temporary directory, then against a fake
// drive object. The Files fixture opens through one helper that records successful handles, so
// TearDown can close what a test left open before the directory is deleted. The share-mode tests
// hold one handle while they try further opens, from the same process or a forked child. The drive
// tests install callbacks as DriveServices, follow calls through the handle into FakeDrive and
// read what arrived from one global record.
constexpr USHORT kOpenExisting = 0x0001;
// The low hex digit says what happens to an existing file (0 refuses, 1 opens, 2 empties it); 0x10
// lets a missing file be created.
constexpr USHORT kOpenOrCreate = 0x0011;
constexpr USHORT kReplaceOrCreate = 0x0012;
constexpr USHORT kCreateIfNew = 0x0010;
// The low digit is the access wanted (0 read, 2 read and write) and the next one is what others
// are denied: 1 everything, 2 writing, 4 nothing.
constexpr USHORT kReadDenyWrite = 0x0020;
constexpr USHORT kReadWriteDenyAll = 0x0012;
constexpr USHORT kReadWriteDenyNone = 0x0042;

class Files : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/trelvan-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (HFILE h : open_) DosClose(h);
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Put(const char* name, const std::string& bytes) const {
    // The unnamed stream dies at the end of the statement, which flushes and closes the file
    // before a test opens it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Get(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Passes the DosOpen result through and records the handle only on success, so a refused open
  // leaves nothing to close. Without an action pointer from the caller, a local takes the value.
  USHORT Open(const std::string& path, USHORT flag, USHORT mode, HFILE* h,
              USHORT* action = nullptr) {
    USHORT ignored = 0;
    const USHORT rc = DosOpen(path.c_str(), h, action ? action : &ignored, 0, 0, flag, mode, 0);
    if (rc == NO_ERROR) open_.push_back(*h);
    return rc;
  }
  void Close(HFILE h) {
    EXPECT_EQ(DosClose(h), NO_ERROR);
    // Left in the list, the number would be closed again by TearDown, when it may already belong
    // to a later open.
    std::erase(open_, h);
  }
  std::string dir_;
  std::vector<HFILE> open_;
};

TEST_F(Files, OpenFlagsOnExistingAndMissingFiles) {
  struct Case {
    bool exists;
    USHORT flag;
    USHORT result, action;
    const char* contentAfter;  // nullptr: no file
  };
  // The last two rows are refused as parameters: 0x0000 neither opens nor creates, and 3 is no
  // action for an existing file. Both must leave the content alone.
  const Case kCases[] = {
      {true, kOpenExisting, NO_ERROR, FILE_EXISTED, "old data"},
      {false, kOpenExisting, ERROR_FILE_NOT_FOUND, 0, nullptr},
      {true, kOpenOrCreate, NO_ERROR, FILE_EXISTED, "old data"},  // never truncated
      {false, kOpenOrCreate, NO_ERROR, FILE_CREATED, ""},
      {true, kReplaceOrCreate, NO_ERROR, FILE_TRUNCATED, ""},
      {false, kReplaceOrCreate, NO_ERROR, FILE_CREATED, ""},
      {true, kCreateIfNew, ERROR_FILE_EXISTS, 0, "old data"},
      {false, kCreateIfNew, NO_ERROR, FILE_CREATED, ""},
      {true, 0x0000, ERROR_INVALID_PARAMETER, 0, "old data"},
      {true, 0x0003, ERROR_INVALID_PARAMETER, 0, "old data"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    // Each row gets its own file (case0, case1 and so on), so one outcome cannot colour the next.
    const std::string name = "case" + std::to_string(n++);
    if (c.exists) Put(name.c_str(), "old data");
    HFILE h = 0;
    USHORT action = 0;
    EXPECT_EQ(Open(Path(name.c_str()), c.flag, kReadWriteDenyAll, &h, &action), c.result) << name;
    // Refused rows carry 0 as a filler for the action, which is not compared.
    if (c.result == NO_ERROR) {
      EXPECT_EQ(action, c.action) << name;
      // Numbers 0 to 2 are the standard streams.
      EXPECT_GE(h, 3) << name;
      Close(h);
    }
    struct stat status {};
    const bool present = stat(Path(name.c_str()).c_str(), &status) == 0;
    EXPECT_EQ(present, c.contentAfter != nullptr) << name;
    if (present) {
      EXPECT_EQ(Get(name.c_str()), c.contentAfter) << name;
    }
  }
}

TEST_F(Files, RefusalsOfNamesAndModes) {
  HFILE h = 0;
  // Open-or-create makes the file but no directories, and the error tells a missing directory from
  // a missing file.
  EXPECT_EQ(Open(Path("no/such/dir/x.img"), kOpenOrCreate, kReadWriteDenyAll, &h),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(dir_, kOpenExisting, kReadDenyWrite, &h), ERROR_DIRECTORY);
  EXPECT_EQ(Open(dir_, kOpenExisting, kReadWriteDenyAll, &h), ERROR_DIRECTORY);
  EXPECT_EQ(Open(Path("x"), kOpenOrCreate, 0x0003, &h), ERROR_INVALID_PARAMETER);
  // Linux allows 255 bytes for one name in a path, so 300 cannot be created anywhere.
  EXPECT_EQ(Open(std::string(300, 'n'), kOpenOrCreate, kReadWriteDenyAll, &h),
            ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(DosClose(1), ERROR_ACCESS_DENIED);  // the standard streams stay
  EXPECT_EQ(DosClose(999), ERROR_INVALID_HANDLE);
}

// Names that cannot be opened as files get the error that says why, whoever runs it (root
// too), and a FIFO opened to read does not wait for a writer.
TEST_F(Files, PathsThatAreNoFilesSayWhy) {
  Put("afile", "x");
  // The links point at each other, so following either one never reaches a file. The first can be
  // made before its target exists, because symlink does not check it.
  ASSERT_EQ(symlink(Path("loop2").c_str(), Path("loop1").c_str()), 0);
  ASSERT_EQ(symlink(Path("loop1").c_str(), Path("loop2").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    USHORT flag, mode, result;
  };
  const Case cases[] = {
      {Path("loop1"), kOpenExisting, kReadDenyWrite, ERROR_BAD_PATHNAME},
      {Path("loop1"), kOpenOrCreate, kReadWriteDenyAll, ERROR_BAD_PATHNAME},
      {Path("afile/x.img"), kOpenExisting, kReadDenyWrite, ERROR_BAD_PATHNAME},
      {Path("afile/x.img"), kOpenOrCreate, kReadWriteDenyAll, ERROR_BAD_PATHNAME},
      {dir_, kOpenExisting, kReadDenyWrite, ERROR_DIRECTORY},
      {dir_, kReplaceOrCreate, kReadWriteDenyAll, ERROR_DIRECTORY},
      {Path("fifo"), kOpenExisting, kReadDenyWrite, NO_ERROR},
  };
  for (const Case& c : cases) {
    HFILE h = 0;
    EXPECT_EQ(Open(c.path, c.flag, c.mode, &h), c.result) << c.path;
  }
  char text[128] = {};
  USHORT length = 0;
  // The word Permission would send the user after access rights, which are not what stops these
  // opens.
  for (USHORT code : {ERROR_BAD_PATHNAME, ERROR_DIRECTORY}) {
    ASSERT_EQ(DosGetMessage(nullptr, 0, text, sizeof text - 1, code, "OSO001.MSG", &length),
              NO_ERROR);
    EXPECT_EQ(std::string(text, length).find("Permission"), std::string::npos);
  }
}

TEST_F(Files, DenyReadWriteRefusesEveryOtherSharedOpen) {
  Put("image", "data");
  HFILE writer = 0, other = 0;
  ASSERT_EQ(Open(Path("image"), kOpenOrCreate, kReadWriteDenyAll, &writer), NO_ERROR);
  // Both opens come from one process, so a lock owned by the process, such as a POSIX record lock,
  // would not give this refusal.
  EXPECT_EQ(Open(Path("image"), kOpenExisting, kReadDenyWrite, &other), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(Path("image"), kReplaceOrCreate, kReadWriteDenyAll, &other),
            ERROR_SHARING_VIOLATION);
  // Get reads through ifstream, which does not go through DosOpen and its share modes, so it can
  // look while the writer is open.
  EXPECT_EQ(Get("image"), "data");  // the refused replace truncated nothing
  Close(writer);
  ASSERT_EQ(Open(Path("image"), kOpenExisting, kReadWriteDenyAll, &other), NO_ERROR);
}

TEST_F(Files, ReadersShareButKeepWritersOut) {
  Put("image", "data");
  HFILE first = 0, second = 0, writer = 0;
  // Two readers agree because each denies writing and asks only to read. The third open wants to
  // write, which they deny, and denies reading, which they already do.
  ASSERT_EQ(Open(Path("image"), kOpenExisting, kReadDenyWrite, &first), NO_ERROR);
  ASSERT_EQ(Open(Path("image"), kOpenExisting, kReadDenyWrite, &second), NO_ERROR);
  EXPECT_EQ(Open(Path("image"), kOpenOrCreate, kReadWriteDenyAll, &writer),
            ERROR_SHARING_VIOLATION);
}

TEST_F(Files, DenyReadWriteHoldsAgainstAnotherProcess) {
  Put("image", "data");
  HFILE h = 0;
  ASSERT_EQ(Open(Path("image"), kOpenOrCreate, kReadWriteDenyAll, &h), NO_ERROR);
  const pid_t child = fork();
  if (child == 0) {
    HFILE theirs = 0;
    USHORT action = 0;
    const USHORT rc =
        DosOpen(Path("image").c_str(), &theirs, &action, 0, 0, kOpenExisting, kReadDenyWrite, 0);
    // Ends the child here: if it ran on, its TearDown would delete the directory the parent is
    // still using. An exit status keeps 8 bits, enough for the sharing error 32.
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), ERROR_SHARING_VIOLATION);
}

TEST_F(Files, TransfersPositionsAndFlush) {
  HFILE h = 0;
  ASSERT_EQ(Open(Path("f"), kReplaceOrCreate, kReadWriteDenyAll, &h), NO_ERROR);
  USHORT count = 0;
  ASSERT_EQ(DosWrite(h, "0123456789", 10, &count), NO_ERROR);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(DosBufReset(h), NO_ERROR);
  EXPECT_EQ(Get("f"), "0123456789");

  // 99 is not a position reached below, so the first check proves that the call stored a result.
  ULONG position = 99;
  // The moves over ten bytes: 2 from the start, 3 further to 5, a read of "567" to 8, then 2 back
  // from the end, which is 8 again.
  ASSERT_EQ(DosChgFilePtr(h, 2, FILE_BEGIN, &position), NO_ERROR);
  EXPECT_EQ(position, 2u);
  ASSERT_EQ(DosChgFilePtr(h, 3, FILE_CURRENT, &position), NO_ERROR);
  EXPECT_EQ(position, 5u);
  char buffer[16] = {};
  ASSERT_EQ(DosRead(h, buffer, 3, &count), NO_ERROR);
  EXPECT_EQ(std::string(buffer, count), "567");
  ASSERT_EQ(DosChgFilePtr(h, -2, FILE_END, &position), NO_ERROR);
  EXPECT_EQ(position, 8u);
  ASSERT_EQ(DosRead(h, buffer, 16, &count), NO_ERROR);  // short count at the end
  EXPECT_EQ(std::string(buffer, count), "89");
  // Reading at the end is no error: the result is NO_ERROR and only the zero count tells.
  ASSERT_EQ(DosRead(h, buffer, 16, &count), NO_ERROR);
  EXPECT_EQ(count, 0);

  // A place before the start is refused and the position stays.
  EXPECT_EQ(DosChgFilePtr(h, -11, FILE_END, &position), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosChgFilePtr(h, -1, FILE_BEGIN, &position), ERROR_INVALID_PARAMETER);
  // From the end of ten bytes, -11 would be place -1. A move by zero asks for the position, still
  // 10 from the last read.
  ASSERT_EQ(DosChgFilePtr(h, 0, FILE_CURRENT, &position), NO_ERROR);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(DosChgFilePtr(h, 0, 3, &position), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(DosDevIOCtl(nullptr, nullptr, 0x66, 8, h), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(DosBufReset(0xFFFF), NO_ERROR);
}

TEST_F(Files, AccessModeIsEnforced) {
  Put("r", "abc");
  HFILE h = 0;
  ASSERT_EQ(Open(Path("r"), kOpenExisting, kReadDenyWrite, &h), NO_ERROR);
  // Starts at 9 so that the zero below shows the refused write has set the count.
  USHORT count = 9;
  EXPECT_EQ(DosWrite(h, "x", 1, &count), ERROR_ACCESS_DENIED);
  EXPECT_EQ(count, 0);
  Close(h);
  // With no bytes asked for, neither the null buffer nor the length matters, so the error can only
  // come from the handle.
  EXPECT_EQ(DosRead(h, nullptr, 0, &count), ERROR_INVALID_HANDLE);  // closed
}

TEST_F(Files, HandlesAreSmallAndReused) {
  HFILE a = 0, b = 0, c = 0;
  ASSERT_EQ(Open(Path("a"), kOpenOrCreate, kReadWriteDenyNone, &a), NO_ERROR);
  ASSERT_EQ(Open(Path("b"), kOpenOrCreate, kReadWriteDenyNone, &b), NO_ERROR);
  EXPECT_NE(a, b);
  Close(a);
  ASSERT_EQ(Open(Path("c"), kOpenOrCreate, kReadWriteDenyNone, &c), NO_ERROR);
  // The freed number is handed out again although b, opened later, is still in use. Code that
  // keeps a closed handle may thus reach another file.
  EXPECT_EQ(c, a);
}

TEST(FilesDiskFull, WriteOnAFullDeviceGives112) {
  HFILE h = 0;
  USHORT action = 0;
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // /dev/full can be opened like a file but fails writes with ENOSPC, which maps to 112. There is
  // no fixture here, so the handle is closed by hand.
  ASSERT_EQ(DosOpen("/dev/full", &h, &action, 0, 0, kOpenExisting, 0x0041, 0), NO_ERROR);
  USHORT count = 7;
  EXPECT_EQ(DosWrite(h, "abc", 3, &count), ERROR_DISK_FULL);
  EXPECT_EQ(count, 0);
  DosClose(h);
}

// ---- The diskette seam ----

struct Recorded {
  std::string name;
  USHORT openMode = 0;
  int closes = 0;
  USHORT lastFunction = 0;
} recorded;

// Answers with fixed codes and notes calls in the global record. The record has to live outside
// the object, because OpenFake gives the object away and the test keeps no pointer to it.
class FakeDrive final : public FileObject {
 public:
  USHORT Read(void*, USHORT, USHORT* n) override {
    *n = 0;
    return NO_ERROR;
  }
  // An ordinary file in these tests does not give this code, so seeing it from DosWrite proves
  // that the call came through to the drive object.
  USHORT Write(const void*, USHORT, USHORT* n) override {
    *n = 0;
    return ERROR_WRITE_PROTECT;
  }
  USHORT Seek(LONG, USHORT, ULONG*) override { return NO_ERROR; }
  USHORT DevIOCtl(void*, void*, USHORT function, USHORT category) override {
    recorded.lastFunction = function;
    return category == 8 ? NO_ERROR : ERROR_INVALID_FUNCTION;
  }
  USHORT Close() override {
    ++recorded.closes;
    return NO_ERROR;
  }
};

USHORT OpenFake(const char* name, USHORT openMode, std::unique_ptr<FileObject>* object) {
  recorded.name = name;
  recorded.openMode = openMode;
  *object = std::make_unique<FakeDrive>();
  return NO_ERROR;
}
// Drive 1 is ready and any other number is not, which lets the test tell an answer given here from
// a refusal made before the call.
USHORT QueryFake(USHORT drive, USHORT, void*, USHORT) {
  return drive == 1 ? NO_ERROR : ERROR_NOT_READY;
}
USHORT TwoDrives() {
  return 2;
}

TEST(DriveSeam, DasdOpensGoToTheDriveServices) {
  HFILE h = 0;
  USHORT action = 0;
  BYTE count = 9;
  // The services are process-wide. Empty ones mean no drives at all: opens and queries are
  // refused, and the drive count is 0 but no error.
  PlatformSetDriveServices(DriveServices{});
  EXPECT_EQ(DosOpen("A:", &h, &action, 0, 0, 0x0001, 0x8020, 0), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosQFSInfo(1, FSIL_ALLOC, nullptr, 0), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosDevConfig(&count, DEVINFO_FLOPPY, 0), NO_ERROR);
  EXPECT_EQ(count, 0);

  PlatformSetDriveServices(DriveServices{OpenFake, QueryFake, TwoDrives});
  // OpenFake takes any name, so these refusals must come from DosOpen: C: lies beyond the two
  // drives and A:x is more than a drive name.
  EXPECT_EQ(DosOpen("C:", &h, &action, 0, 0, 0x0001, 0x8020, 0), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosOpen("A:x", &h, &action, 0, 0, 0x0001, 0x8020, 0), ERROR_INVALID_DRIVE);
  // 0x8012 is the read-write, deny-all mode 0x0012 with 0x8000 added for a drive open. Name and
  // mode reach OpenFake unchanged, lower case and high bit included.
  ASSERT_EQ(DosOpen("b:", &h, &action, 0, 0, 0x0001, 0x8012, 0), NO_ERROR);
  EXPECT_EQ(recorded.name, "b:");
  EXPECT_EQ(recorded.openMode, 0x8012);
  EXPECT_EQ(action, FILE_EXISTED);
  USHORT written = 0;
  EXPECT_EQ(DosWrite(h, "x", 1, &written), ERROR_WRITE_PROTECT);
  EXPECT_EQ(DosDevIOCtl(nullptr, nullptr, 0x63, 8, h), NO_ERROR);
  EXPECT_EQ(recorded.lastFunction, 0x63);
  EXPECT_EQ(DosClose(h), NO_ERROR);
  EXPECT_EQ(recorded.closes, 1);
  EXPECT_EQ(DosQFSInfo(1, FSIL_ALLOC, nullptr, 0), NO_ERROR);
  EXPECT_EQ(DosQFSInfo(2, FSIL_ALLOC, nullptr, 0), ERROR_NOT_READY);
  // QueryFake would say ERROR_NOT_READY for 3, so this code shows that the number is checked
  // against the drive count first.
  EXPECT_EQ(DosQFSInfo(3, FSIL_ALLOC, nullptr, 0), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosDevConfig(&count, DEVINFO_FLOPPY, 0), NO_ERROR);
  EXPECT_EQ(count, 2);
  // Later tests in this process must not find the fake drives.
  PlatformSetDriveServices(DriveServices{});
}

}  // namespace
