// Combining, resolving and splitting names on a real directory tree.
#include "filedlg/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "filedlg/tree.h"

namespace filedlg {
namespace {

using filedlg_test::CurrentDirectoryGuard;
using filedlg_test::MakeDirectory;
using filedlg_test::Tree;

// The join is purely textual: "../old" stays unresolved and a leading ~ is handed on as it is,
// since expanding and normalising belong to ResolveName. An empty text yields the shown directory,
// an absolute one replaces it, and a shown directory that already ends in a slash gets no second
// one.
TEST(CombineName, Table) {
  struct Case {
    const char* text;
    const char* shown;
    const char* work;
  } cases[] = {
      {"", "/data/images", "/data/images"},
      {"disk.img", "/data/images", "/data/images/disk.img"},
      {"../old", "/data/images", "/data/images/../old"},
      {"sub/x.img", "/", "/sub/x.img"},
      {"/tmp/x.img", "/data/images", "/tmp/x.img"},
      {"~", "/data", "~"},
      {"~/x.img", "/data", "~/x.img"},
      {"~x.img", "/data", "/data/~x.img"},  // only ~ and ~/ mean home
      {"*.IMG", "/data/", "/data/*.IMG"},
  };
  for (const Case& c : cases) {
    std::string work;
    EXPECT_EQ(CombineName(c.text, c.shown, PathLimit(), &work), NO_ERROR) << c.text;
    EXPECT_EQ(work, c.work) << c.text;
  }
}

// The limit counts the terminating null, so the longest result has limit - 1 characters.
TEST(CombineName, ResultMustFitTheLongestPath) {
  const USHORT limit = PathLimit();
  EXPECT_EQ(limit, PATH_MAX);
  std::string shown = "/" + std::string(3999, 'd');  // 4000 characters
  std::string work;
  // With a PATH_MAX of 4096 this is 4096 - 1 - 4000 - 1 = 94 characters; 4000 + the slash + 94
  // gives 4095, the longest that fits, and one more n overflows.
  std::string fits(limit - 1 - shown.size() - 1, 'n');
  EXPECT_EQ(CombineName(fits, shown, limit, &work), NO_ERROR);
  EXPECT_EQ(work.size(), limit - 1u);
  EXPECT_EQ(CombineName(fits + "n", shown, limit, &work), ERROR_BUFFER_OVERFLOW);
  // An absolute text replaces the shown directory, so here the text is too long by itself.
  EXPECT_EQ(CombineName(std::string(limit, '/'), shown, limit, &work), ERROR_BUFFER_OVERFLOW);
}

// The guard is declared before the tree, so it saves the directory and HOME before SetUp changes
// them, and it is destroyed after the tree: the folder is deleted first, then the process moves
// back to where it was.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(tree.root().c_str()), 0);
    // HOME is a subdirectory and not the root, so "~" and the empty name, which means the current
    // directory, must give different results.
    setenv("HOME", (tree / "images").c_str(), 1);
  }
  CurrentDirectoryGuard guard;
  Tree tree;
};

// Dots and doubled slashes are folded, but a link keeps its own name in the result: link/old does
// not become images/old. Only the last component may be missing, and a slash after it demands a
// directory, so a.img/ fails. Going above the root is an error here, although the kernel would
// stay at "/".
TEST_F(ResolveTest, Table) {
  const std::string r = tree.root();
  struct Case {
    std::string name;
    USHORT rc;
    std::string full;
    NameKind kind;
  } cases[] = {
      {r + "/images", 0, r + "/images", NameKind::Directory},
      {r + "/images/", 0, r + "/images", NameKind::Directory},
      {r + "//images//old", 0, r + "/images/old", NameKind::Directory},
      {r + "/images/a.img", 0, r + "/images/a.img", NameKind::File},
      {r + "/images/new.img", 0, r + "/images/new.img", NameKind::File},  // need not exist
      {r + "/images/./old/../a.img", 0, r + "/images/a.img", NameKind::File},
      {r + "/images/..", 0, r, NameKind::Directory},
      {r + "/images/old/../../empty", 0, r + "/empty", NameKind::Directory},
      {r + "/link/old", 0, r + "/link/old", NameKind::Directory},
      {r + "/missing/x.img", ERROR_PATH_NOT_FOUND, "", NameKind::File},
      {r + "/afile/x.img", ERROR_PATH_NOT_FOUND, "", NameKind::File},
      {r + "/images/a.img/", ERROR_PATH_NOT_FOUND, "", NameKind::File},
      {r + "/missing/", ERROR_PATH_NOT_FOUND, "", NameKind::File},
      {r + "/dangling/x", ERROR_PATH_NOT_FOUND, "", NameKind::File},
      {"/", 0, "/", NameKind::Directory},
      {"/.", 0, "/", NameKind::Directory},
      {"/..", ERROR_PATH_NOT_FOUND, "", NameKind::File},
      {"/tmp/../..", ERROR_PATH_NOT_FOUND, "", NameKind::File},
      {"", 0, r, NameKind::Directory},  // the current directory
      {"images/a.img", 0, r + "/images/a.img", NameKind::File},
      {"./images/../afile", 0, r + "/afile", NameKind::File},
      {"~", 0, r + "/images", NameKind::Directory},
      {"~/old/x.img", 0, r + "/images/old/x.img", NameKind::File},
      {"~/missing/x.img", ERROR_PATH_NOT_FOUND, "", NameKind::File},
  };
  for (const Case& c : cases) {
    std::string full;
    NameKind kind = NameKind::File;
    USHORT rc = ResolveName(c.name, PathLimit(), &full, &kind);
    EXPECT_EQ(rc, c.rc) << c.name;
    // The outputs are compared only when success was both expected and returned; a wrong code has
    // already been reported above.
    if (rc == NO_ERROR && c.rc == NO_ERROR) {
      EXPECT_EQ(full, c.full) << c.name;
      EXPECT_EQ(kind, c.kind) << c.name;
    }
  }
}

TEST_F(ResolveTest, RemovedCurrentDirectoryIsPathNotFound) {
  MakeDirectory(tree / "gone");
  ASSERT_EQ(chdir((tree / "gone").c_str()), 0);
  // The process keeps the deleted directory as its current one, so there is no longer a path to it
  // that a relative name could be built on.
  ASSERT_EQ(rmdir((tree / "gone").c_str()), 0);
  std::string full;
  NameKind kind;
  EXPECT_EQ(ResolveName("", PathLimit(), &full, &kind), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ResolveName("x.img", PathLimit(), &full, &kind), ERROR_PATH_NOT_FOUND);
  // An absolute name does not depend on it.
  EXPECT_EQ(ResolveName(tree / "afile", PathLimit(), &full, &kind), NO_ERROR);
}

// A name that resolves to a directory is taken whole and gets the pattern "*"; otherwise its last
// component becomes the pattern, whether or not such a file exists. That is why images/old gives
// "*" while images/a.img is cut before a.img.
TEST_F(ResolveTest, SplitTable) {
  const std::string r = tree.root();
  struct Case {
    std::string name, directory, pattern;
  } cases[] = {
      {r + "/images/a.img", r + "/images", "a.img"},
      {r + "/images/*.img", r + "/images", "*.img"},
      {r + "/images/old", r + "/images/old", "*"},
      {r + "/images/old/..", r + "/images", "*"},
      {"/", "/", "*"},
      {"/x.img", "/", "x.img"},
      {"/tmp/..", "/", "*"},
      {"afile", r, "afile"},
  };
  for (const Case& c : cases) {
    std::string work, directory, pattern;
    ASSERT_EQ(SplitName(c.name, PathLimit(), &work, &directory, &pattern), NO_ERROR) << c.name;
    EXPECT_EQ(directory, c.directory) << c.name;
    EXPECT_EQ(pattern, c.pattern) << c.name;
  }
  std::string work, directory, pattern;
  EXPECT_EQ(SplitName(r + "/missing/a.img", PathLimit(), &work, &directory, &pattern),
            ERROR_PATH_NOT_FOUND);
}

// The start offset tells where the appended part begins, behind the separator. The root already
// ends in a slash, so "/" with "a.img" gives offset 1 and no doubled slash. The kind is an
// optional output.
TEST_F(ResolveTest, AppendPatternToResolvedDirectory) {
  const std::string r = tree.root();
  std::string work = r + "/images/old/..";
  std::size_t start = 0;
  NameKind kind = NameKind::File;
  ASSERT_EQ(ResolveAndAppend(&work, "*", PathLimit(), &start, &kind), NO_ERROR);
  EXPECT_EQ(work, r + "/images/*");
  EXPECT_EQ(work.substr(start), "*");
  EXPECT_EQ(kind, NameKind::Directory);
  work = "/";
  ASSERT_EQ(ResolveAndAppend(&work, "a.img", PathLimit(), &start), NO_ERROR);
  EXPECT_EQ(work, "/a.img");
  EXPECT_EQ(start, 1u);
  work = "/..";
  EXPECT_EQ(ResolveAndAppend(&work, "*", PathLimit(), &start), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(work, "/..");  // left as it was
}

// A real tree as deep as the system allows: the limits fall where the longest path puts them.
TEST_F(ResolveTest, LongestPathLimits) {
  const USHORT limit = PathLimit();
  std::string deep = tree.root();
  // The deepest directory is to be limit - 2 characters long, 4094 for a limit of 4096.
  std::size_t remaining = std::size_t{limit} - 2 - deep.size();
  while (remaining > 0) {
    // Each round adds a slash and take - 1 letters. Taking 201 only while more than 256 remain
    // leaves at least 56 for the last round, so the last component has 55 to 255 letters and is
    // never empty: 257 remaining becomes 201 and then 56.
    std::size_t take = remaining <= 256 ? remaining : 201;  // components stay below 256
    deep += '/';
    deep.append(take - 1, 'd');
    MakeDirectory(deep);
    remaining -= take;
  }
  ASSERT_EQ(deep.size(), limit - 2);

  std::string full, work, directory, pattern;
  NameKind kind;
  EXPECT_EQ(ResolveName(deep, limit, &full, &kind), NO_ERROR);
  EXPECT_EQ(kind, NameKind::Directory);
  EXPECT_EQ(ResolveName(deep + "/", limit, &full, &kind), NO_ERROR);
  // A directory as long as that is too long to be shown with a pattern behind it.
  EXPECT_EQ(SplitName(deep, limit, &work, &directory, &pattern), ERROR_BUFFER_OVERFLOW);
  std::size_t start;
  work = deep;
  EXPECT_EQ(ResolveAndAppend(&work, "*", limit, &start), ERROR_BUFFER_OVERFLOW);

  // One character more is refused, never cut.
  std::string parent = deep.substr(0, deep.rfind('/'));
  std::string name = deep.substr(deep.rfind('/') + 1);
  // This is limit - 1 characters, a length CombineName still accepts; a resolved name has to stay
  // one shorter.
  EXPECT_EQ(ResolveName(parent + "/" + name + "x", limit, &full, &kind), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(ResolveName(deep + std::string(limit, 'x'), limit, &full, &kind),
            ERROR_BUFFER_OVERFLOW);
  // What counts is the normalised path: the same raw length with a "." in it fits.
  EXPECT_EQ(ResolveName(parent + "/./" + name.substr(2), limit, &full, &kind), NO_ERROR);
  // The two letters dropped from the name make up for the added "/.", so the raw name is as long
  // as deep, and the result is two characters shorter.
  EXPECT_EQ(full, parent + "/" + name.substr(2));
  // A file in the parent splits into a directory that still leaves room for a pattern.
  EXPECT_EQ(SplitName(parent + "/f.img", limit, &work, &directory, &pattern), NO_ERROR);
  EXPECT_EQ(directory, parent);
  EXPECT_EQ(pattern, "f.img");
}

}  // namespace
}  // namespace filedlg
