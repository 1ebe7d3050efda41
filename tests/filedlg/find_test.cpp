// Find-first/next/close with the wildcards * and ?, the attribute filter and the two searches
// of the dialog, on a real directory tree.
#include "platform/find.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filedlg/lists.h"
#include "filedlg/search.h"
#include "filedlg/tree.h"

namespace filedlg {
namespace {

using filedlg_test::MakeDirectory;
using filedlg_test::Tree;
using Names = std::set<std::string>;

// Every name a search finds, closing it as the dialog does.
Names FindAll(FileSearchHook search, const std::string& searchPath, USHORT attribute,
              USHORT* firstResult = nullptr) {
  // A set, because a directory is read in no fixed order and the tests compare contents only.
  Names names;
  HDIR handle = HDIR_CREATE;
  // The first round passes 0 to start a search, the later ones 1 to continue it on the handle the
  // first one stored. Any result other than NO_ERROR ends the loop.
  for (USHORT next = 0;; next = 1) {
    // Cleared each round, so that a name from the round before cannot be counted again when the
    // search writes nothing.
    char name[256] = {};
    USHORT count = 1, found = 0;
    USHORT rc =
        search(next, searchPath.c_str(), &handle, attribute, name, sizeof name, &count, &found, 0);
    if (next == 0 && firstResult) *firstResult = rc;
    if (rc != NO_ERROR) {
      // Only a search that started has a handle to close; after a failed first call nothing is
      // open.
      if (next) {
        EXPECT_EQ(DosFindClose(handle), NO_ERROR);
      }
      return names;
    }
    EXPECT_EQ(count, 1);
    names.insert(name);
  }
}

TEST(Find, WildcardsAndAttributesTable) {
  Tree tree;
  struct Case {
    std::string searchPath;
    // The bits add kinds of entries to the plain files and do not narrow the search: 0x0002 adds
    // hidden names, 0x0004 the pipe and the dangling link, 0x0010 directories. That is why * with
    // 0x0010 still finds afile.
    USHORT attribute;
    Names names;
  } cases[] = {
      {"images/*", 0x0001, {"a.img", "b.IMG", "disk[1].img", "notes.txt"}},
      // Wildcards ignore case, as the dialog's users know them; a plain name matches exactly.
      {"images/*.img", 0x0001, {"a.img", "b.IMG", "disk[1].img"}},
      {"images/*.IMG", 0x0001, {"a.img", "b.IMG", "disk[1].img"}},
      {"images/?.img", 0x0001, {"a.img", "b.IMG"}},
      {"images/A.*", 0x0001, {"a.img"}},
      {"images/B.img", 0x0001, {}},
      {"images/*.???", 0x0001, {"a.img", "b.IMG", "disk[1].img", "notes.txt"}},
      {"images/disk[1].img", 0x0001, {"disk[1].img"}},  // brackets are plain characters
      {"images/disk?1?.img", 0x0001, {"disk[1].img"}},
      {"images/a.img", 0x0001, {"a.img"}},
      {"images/a.im", 0x0001, {}},
      {"images/.hidden.img", 0x0001, {".hidden.img"}},  // named outright, a hidden file is found
      {"images/.*", 0x0001, {".hidden.img"}},
      {"images/*", 0x0003, {"a.img", "b.IMG", "disk[1].img", ".hidden.img", "notes.txt"}},
      {"images/*", 0x0011, {".", "..", "a.img", "b.IMG", "disk[1].img", "notes.txt", "new", "old"}},
      {"images/*",
       0x0013,
       {".", "..", "a.img", "b.IMG", "disk[1].img", ".hidden.img", "notes.txt", "new", "old",
        ".cache"}},
      {"images/old", 0x0001, {}},  // a directory is not a file
      {"images/old", 0x0010, {"old"}},
      {"*", 0x0001, {"afile"}},  // no pipe, no dangling link
      {"*", 0x0005, {"afile", "pipe", "dangling"}},
      {"*", 0x0010, {".", "..", "afile", "images", "empty", "link"}},
      {"link/*.img", 0x0001, {"a.img", "b.IMG", "disk[1].img"}},
      {"empty/*", 0x0001, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindAll(DefaultFileSearch, tree / c.searchPath, c.attribute), c.names)
        << c.searchPath;
}

TEST(Find, ResultCodes) {
  Tree tree;
  FILEFINDBUF record;
  HDIR handle = HDIR_CREATE;
  // The count goes in as the number of entries wanted and comes back as the number found, 0 after
  // a failure. It is set to 1 again before each further call for that reason.
  USHORT count = 1;
  EXPECT_EQ(
      DosFindFirst((tree / "images/*.zip").c_str(), &handle, 1, &record, sizeof record, &count, 0),
      ERROR_NO_MORE_FILES);
  EXPECT_EQ(count, 0);
  count = 1;
  EXPECT_EQ(
      DosFindFirst((tree / "missing/*").c_str(), &handle, 1, &record, sizeof record, &count, 0),
      ERROR_PATH_NOT_FOUND);
  count = 1;
  // afile exists but is no directory, so it cannot be searched and counts as a missing path.
  EXPECT_EQ(DosFindFirst((tree / "afile/*").c_str(), &handle, 1, &record, sizeof record, &count, 0),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(handle, HDIR_CREATE);  // nothing stays open after a failed start

  // Too small for the entry, its name and zero.
  count = 1;
  // a.img has five characters, so FindRecordSize(5) is the smallest buffer that holds its record;
  // one byte less is refused, and the exact size succeeds below.
  EXPECT_EQ(DosFindFirst((tree / "images/a.img").c_str(), &handle, 1, &record,
                         FindRecordSize(5) - 1, &count, 0),
            ERROR_BUFFER_OVERFLOW);
  count = 1;
  ASSERT_EQ(DosFindFirst((tree / "images/a.img").c_str(), &handle, 1, &record, FindRecordSize(5),
                         &count, 0),
            NO_ERROR);
  EXPECT_EQ(record.nameLength, 5);
  EXPECT_STREQ(record.name, "a.img");
  EXPECT_EQ(record.attribute, FILE_NORMAL);
  EXPECT_EQ(record.fileSize, 1u);
  count = 1;
  // Running out of entries does not close the search: the handle stays valid until DosFindClose,
  // and only then do further calls report it as invalid.
  EXPECT_EQ(DosFindNext(handle, &record, sizeof record, &count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  EXPECT_EQ(DosFindClose(handle), ERROR_INVALID_HANDLE);
  count = 1;
  EXPECT_EQ(DosFindNext(handle, &record, sizeof record, &count), ERROR_INVALID_HANDLE);
}

TEST(Find, SearchHandlesAreLimitedAndReused) {
  Tree tree;
  std::vector<HDIR> open;
  FILEFINDBUF record;
  USHORT rc = NO_ERROR;
  // The bound of 1000 ends the loop if no limit is ever hit; rc is then still NO_ERROR and the
  // next check fails instead of the test running on.
  while (rc == NO_ERROR && open.size() < 1000) {
    HDIR handle = HDIR_CREATE;
    USHORT count = 1;
    rc = DosFindFirst((tree / "images/*").c_str(), &handle, 1, &record, sizeof record, &count, 0);
    if (rc == NO_ERROR) open.push_back(handle);
  }
  EXPECT_EQ(rc, ERROR_TOO_MANY_OPEN_FILES);
  EXPECT_GE(open.size(), 8u);
  // A set drops duplicates, so equal sizes mean no two open searches share a handle.
  EXPECT_EQ(std::set<HDIR>(open.begin(), open.end()).size(), open.size());
  // An open handle given again starts a new search on it.
  HDIR again = open.front();
  USHORT count = 1;
  // This succeeds although the limit has just been reached, because restarting an open handle
  // takes no additional one.
  EXPECT_EQ(DosFindFirst((tree / "afile").c_str(), &again, 1, &record, sizeof record, &count, 0),
            NO_ERROR);
  EXPECT_EQ(again, open.front());
  // Each handle closes exactly once, the restarted one included, which also frees them for the
  // tests that follow.
  for (HDIR handle : open) EXPECT_EQ(DosFindClose(handle), NO_ERROR);
}

TEST(FileSearch, NameThatDoesNotFitIsLeftOut) {
  Tree tree;
  HDIR handle = HDIR_CREATE;
  // a.img needs six bytes with its zero and this buffer has five. The search still reports success
  // but leaves the name and the attribute untouched, which the dots and 0xAAAA make visible.
  char name[5] = "....";
  USHORT count = 1, attribute = 0xAAAA;
  EXPECT_EQ(DefaultFileSearch(0, (tree / "images/a.img").c_str(), &handle, 1, name, sizeof name,
                              &count, &attribute, 0),
            NO_ERROR);
  EXPECT_STREQ(name, "....");
  EXPECT_EQ(attribute, 0xAAAA);
  // Leaving the name out does not end the search, so its handle is open and has to be closed.
  EXPECT_EQ(DosFindClose(handle), NO_ERROR);
}

TEST(FileSearch, WideningSearchesTheWholeDirectoryForAPlainName) {
  Tree tree;
  const Names allFiles{"a.img", "b.IMG", "disk[1].img", "notes.txt"};
  // new.img does not exist, and the plain name is searched as *, so every visible file of the
  // folder comes back. Names with wildcards, as in the next two checks, are left alone.
  EXPECT_EQ(FindAll(WideningFileSearch, tree / "images/new.img", 1), allFiles);
  EXPECT_EQ(FindAll(WideningFileSearch, tree / "images/*.txt", 1), Names{"notes.txt"});
  EXPECT_EQ(FindAll(WideningFileSearch, tree / "images/?.img", 1), (Names{"a.img", "b.IMG"}));
  USHORT first = NO_ERROR;
  EXPECT_EQ(FindAll(WideningFileSearch, tree / "empty/new.img", 1, &first), Names{});
  EXPECT_EQ(first, ERROR_NO_MORE_FILES);  // the dialog itself takes a new name there
  EXPECT_EQ(FindAll(WideningFileSearch, tree / "images/old/", 0x10, &first), Names{});
  EXPECT_NE(first, NO_ERROR);  // ending in a slash: searched as it is
  EXPECT_EQ(FindAll(DefaultFileSearch, tree / "images/new.img", 1, &first), Names{});
  EXPECT_EQ(first, ERROR_NO_MORE_FILES);
}

class ListsTest : public ::testing::Test {
 protected:
  // The hooks outlive a test, so they are reset here even when a test stops at a failed check.
  void TearDown() override { InstallFileSearches(nullptr, nullptr); }
  Tree tree;
  // Fixed entries in place of the machine's real mounts keep the expected lists the same
  // everywhere.
  std::vector<Place> places{
      {"[/]", "/"}, {"[~]", "/home/u"}, {"[/media/u/STICK]", "/media/u/STICK"}};
};

TEST_F(ListsTest, DirectoryListHasPlacesThenSortedSubdirectories) {
  // Sorted by bytes or without regard to case, Alpha comes before new; the places and the parent
  // entry still stay ahead of it.
  MakeDirectory(tree / "images/Alpha");
  std::vector<DirectoryItem> items = DirectoryListItems(tree / "images", places);
  std::vector<std::string> texts;
  for (const DirectoryItem& item : items) texts.push_back(item.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"[/]", "[~]", "[/media/u/STICK]", "..", "Alpha", "new",
                                             "old"}));
  EXPECT_TRUE(items[1].place);
  // A place shows a label but carries its full path as name; a subdirectory carries just its own
  // name.
  EXPECT_EQ(items[1].name, "/home/u");
  EXPECT_FALSE(items[3].place);
  EXPECT_EQ(items[3].name, "..");
}

TEST_F(ListsTest, RootHasNoParentItem) {
  std::vector<DirectoryItem> items = DirectoryListItems("/", places);
  for (const DirectoryItem& item : items) {
    EXPECT_NE(item.text, "..");
    EXPECT_NE(item.text, ".");
  }
  EXPECT_GT(items.size(), places.size());
}

TEST_F(ListsTest, MissingDirectoryListsOnlyThePlaces) {
  // With nothing to read there is not even a parent entry, but the places remain so that the user
  // can get out.
  EXPECT_EQ(DirectoryListItems(tree / "missing", places).size(), places.size());
}

TEST_F(ListsTest, FileListFollowsTheInstalledSearch) {
  FileListItems list = FileListFor(tree / "images", "*.img");
  EXPECT_EQ(list.firstResult, NO_ERROR);
  EXPECT_EQ(list.names, (std::vector<std::string>{"a.img", "b.IMG", "disk[1].img"}));
  list = FileListFor(tree / "images", "*");
  EXPECT_EQ(list.names, (std::vector<std::string>{"a.img", "b.IMG", "disk[1].img", "notes.txt"}));
  list = FileListFor(tree / "images", "new.img");
  EXPECT_NE(list.firstResult, NO_ERROR);
  EXPECT_TRUE(list.names.empty());

  // The second argument is the search for files. A null first argument selects the default for
  // directories, so the two can be set independently.
  InstallFileSearches(nullptr, WideningFileSearch);
  EXPECT_EQ(DirectorySearch(), &DefaultFileSearch);
  list = FileListFor(tree / "images", "new.img");
  EXPECT_EQ(list.firstResult, NO_ERROR);
  // The same missing name gave an empty list above; the wider search now returns all four visible
  // files.
  EXPECT_EQ(list.names.size(), 4u);
  InstallFileSearches(nullptr, nullptr);
  EXPECT_EQ(FileSearch(), &DefaultFileSearch);
}

TEST(ListOrder, LettersWithoutRegardToCaseThenBytes) {
  // Letters compare as lower case, which puts _ (0x5F) before a (0x61). Digits compare one by one,
  // so A10 precedes a2. B and b are equal at first, and their bytes 0x42 and 0x62 decide.
  std::vector<std::string> names{"b", "B", "a", "..", "A10", "a2", "_x"};
  std::sort(names.begin(), names.end(), ListOrder);
  EXPECT_EQ(names, (std::vector<std::string>{"..", "_x", "a", "A10", "a2", "B", "b"}));
}

}  // namespace
}  // namespace filedlg
