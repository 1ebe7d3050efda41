// trelvan-cli and trelvan-vdisk as a shell user expects any program on files to behave: errors
// that name their file, "-" for the standard streams, Ctrl-C that stops a loop, output errors
// that fail, the locale's character set, bundled short options, messages under their own name.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/tools.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kCli = TRELVAN_BINARY_DIR "/src/cli/trelvan-cli";
const std::string kVdisk = TRELVAN_BINARY_DIR "/src/cli/trelvan-vdisk";

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The shell that runs a line, for redirections the tests cannot make with a pipe of their own.
RunResult InShell(const std::string& line, const std::string& input = "",
                  const std::vector<std::string>& env = {}) {
  return RunProgram({"bash", "-c", "set -o pipefail; " + line}, input, env);
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("bash")) GTEST_SKIP() << "bash missing";
    // a.img: a 1.44M diskette with a few files; b.img: a blank unformatted one.
    ASSERT_EQ(RunProgram({kVdisk, "demo", dir_.path()}).status, 0);
    a_ = dir_.file("a.img");
    b_ = dir_.file("b.img");
  }
  RunResult Run(std::vector<std::string> args, const std::string& input = "",
                const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), kCli);
    return RunProgram(args, input, env);
  }
  std::string A() const { return "--drive=A=" + a_; }
  std::string B() const { return "--drive=B=" + b_; }

  TempDir dir_;
  std::string a_, b_;
};

// An error about a file begins with the file's name, as dd, mtools and ddrescue put it; a
// difference or a No is no fault of a file and names none.
TEST_F(Shell, ErrorsAboutAFileNameTheFile) {
  const std::string missing = dir_.file("missing.img");
  const std::string noFolder = dir_.file("no/such/folder/out.img");
  const std::string other = dir_.file("other.img");
  ASSERT_EQ(RunProgram({kVdisk, "create", other, "--medium", "1440"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the whole line on standard error
  } cases[] = {
      {{"info", missing}, "trelvan-cli: " + missing + ": No file of this name was found.\n"},
      {{"compare", a_, missing}, "trelvan-cli: " + missing + ": No file of this name was found.\n"},
      {{B(), "write", missing, "B:"},
       "trelvan-cli: " + missing + ": No file of this name was found.\n"},
      {{"convert", a_, noFolder}, "trelvan-cli: " + noFolder + ": "},
      {{"info", dir_.path() + "/"},
       "trelvan-cli: " + dir_.path() + "/: This is a directory; a file is needed here.\n"},
      {{"info", "-"}, "trelvan-cli: standard input: Selected file doesn't contain a disk image !"},
      {{"compare", a_, other}, "trelvan-cli: Diskettes are different !\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.line.find("different") != std::string::npos ? 1 : 3) << c.line;
    EXPECT_NE(("\n" + r.err).find("\n" + c.line), std::string::npos) << r.err;
  }
  const RunResult json = Run({"info", missing, "--json"});
  EXPECT_NE(json.out.find("\"message\":\"" + missing + ": No file of this name was found.\""),
            std::string::npos)
      << json.out;
}

// "-" is standard output for the image a command saves and standard input for the one it
// reads, so that the program sits in a pipe; whatever else wants a stream it takes is refused.
TEST_F(Shell, DashIsStandardOutputForASaveAndStandardInputForARead) {
  const Bytes disk = ReadFileBytes(a_);
  RunResult r = Run({A(), "read", "A:", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == Text(disk)) << r.out.size() << " bytes";
  EXPECT_FALSE(std::ifstream("-")) << "no file named -";

  // Through a pipe and back: VMDISK from raw, the sectors behind its 8-byte header.
  r = Run({"convert", "-", "-", "--format", "vmdisk"}, Text(disk));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), disk.size() + 8);
  EXPECT_EQ(r.out.substr(8), Text(disk));
  const std::string vmdisk = r.out;
  r = Run({"info", "-", "--json"}, vmdisk);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("source":"-")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("format":"vmdisk")"), std::string::npos) << r.out;
  EXPECT_EQ(Run({A(), "compare", "-", "A:"}, vmdisk).status, 0);
  EXPECT_EQ(Run({A(), "compare", "A:", "-", "--explain"}, Text(disk)).status, 0);
  r = Run({B(), "write", "-", "B:"}, vmdisk);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Run({B(), "compare", a_, "B:"}).status, 0);

  // Nothing is left behind in the temporary folder of the save.
  const std::string tmp = dir_.file("tmp");
  ASSERT_EQ(RunProgram({"mkdir", tmp}).status, 0);
  r = Run({A(), "read", "A:", "-"}, "", {"TMPDIR=" + tmp});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RunProgram({"ls", "-A", tmp}).out, "");

  struct Refusal {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{A(), "read", "A:", "-", "--json"}, "--json and an image both want standard output"},
      {{"compare", "-", "-"}, "standard input (-) holds one image"},
      {{B(), "write", "-", "B:", "--copies", "2"}, "to answer the prompts"},
      {{A(), "rescue", "A:", "-"}, "not standard output"},
      {{A(), "archive", "A:", "-"}, "not standard output"},
  };
  for (const Refusal& c : refusals) {
    r = Run(c.args, Text(disk));
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }

  if (!HaveTool("script")) return;
  // An image is not poured onto a terminal.
  r = RunProgram({"script", "-qec", kCli + " " + A() + " read A: -; echo status=$?", "/dev/null"});
  EXPECT_NE(r.out.find("standard output is a terminal"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status=2"), std::string::npos) << r.out;
}

// What could not be written to standard output (a full disk, a reader gone) is an error with
// its message and status 3 (1 for trelvan-vdisk), never a success.
TEST_F(Shell, AnOutputErrorOnStandardOutputFails) {
  struct Case {
    std::string line;
    int status;
  } cases[] = {
      {kCli + " info " + a_ + " > /dev/full", 3},
      {kCli + " info " + a_ + " --json > /dev/full", 3},
      {kCli + " --version > /dev/full", 3},
      {kCli + " " + A() + " read A: - > /dev/full", 3},
      {kVdisk + " show " + a_ + " > /dev/full", 1},
      {kCli + " vdisk show " + a_ + " > /dev/full", 3},
      {kVdisk + " --version > /dev/full", 1},
      // The reader has gone before the program writes.
      {"{ sleep 0.5; " + kCli + " info " + a_ + "; } | true", 3},
      {kCli + " " + A() + " read A: - | head -c 1 > /dev/null", 3},
  };
  for (const Case& c : cases) {
    const RunResult r = InShell(c.line);
    EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
    const bool told =
        r.err.find(": standard output: No space left on device\n") != std::string::npos ||
        r.err.find(": standard output: Broken pipe\n") != std::string::npos;
    EXPECT_TRUE(told) << c.line << "\n" << r.err;
  }
}

// Ctrl-C in a shell loop over diskettes: the job stops and gives the drive back, and then the
// program ends by SIGINT, so the shell stops the loop instead of going on with the next one.
TEST_F(Shell, CtrlCStopsTheLoopAroundTheProgram) {
  if (!HaveTool("setsid")) GTEST_SKIP() << "setsid missing";
  ASSERT_EQ(RunProgram({kVdisk, "create", b_, "--force"}).status, 0);  // formatted and empty
  std::ofstream(b_ + ".faults") << "speed 0.5\nlog\n";
  const std::string write = kCli + " " + B() + " write " + a_ + " B: --exact";
  Child loop({"setsid", "bash", "-c",
              "for n in 1 2; do " + write + "; echo \"after $n: $?\" >&2; done; echo done >&2"});
  ASSERT_TRUE(loop.WaitForError("Writing: Track", 60000));
  loop.SignalGroup(SIGINT);  // as the terminal sends it: to the shell and the program
  const RunResult r = loop.Wait();
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_NE(r.err.find("trelvan-cli: stopped\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("after 1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("done"), std::string::npos) << r.err;
  std::ifstream log(b_ + ".log");
  std::string last, all;
  for (std::string line; std::getline(log, line); all += line + "\n") last = line;
  EXPECT_NE(last.find("close"), std::string::npos) << all;
  EXPECT_NE(all.find("unlock"), std::string::npos) << all;
}

// Under a locale whose character set is not UTF-8 the program writes that set: what it cannot
// show is transliterated, JSON carries the rest as \u escapes; under UTF-8 the text is as read.
TEST_F(Shell, OutputIsInTheLocalesCharacterSet) {
  const std::string img = dir_.file("label.img");
  ASSERT_EQ(RunProgram({kVdisk, "create", img, "--label", "LABEL"}).status, 0);
  Bytes bytes = ReadFileBytes(img);
  const size_t root = 19 * 512;
  ASSERT_EQ(Text(Bytes(bytes.begin() + 43, bytes.begin() + 48)), "LABEL");
  ASSERT_EQ(Text(Bytes(bytes.begin() + root, bytes.begin() + root + 5)), "LABEL");
  bytes[43] = bytes[root] = 0x84;  // a-umlaut in code page 437
  ASSERT_TRUE(WriteFileBytes(img, bytes));
  const std::string missing = dir_.file("j\xC3\xB6rg.img");  // a UTF-8 name

  struct Case {
    std::string locale;
    std::vector<std::string> args;
    std::string out, err;  // found in the output
  } cases[] = {
      {"C", {"info", img}, "Label:         ?ABEL\n", ""},
      {"C", {"info", img, "--json"}, R"("label":"\u00e4ABEL")", ""},
      {"C", {"info", img, "--codepage", "866"}, "Label:         DABEL\n", ""},
      {"C", {"info", missing}, "", "trelvan-cli: " + dir_.file("j?rg.img") + ": No file"},
      {"C", {"info", missing, "--json"}, dir_.path() + R"(/j\u00f6rg.img: No file)", ""},
      {"C", {"info", dir_.file("\xF0\x9F\x92\xBE.img"), "--json"}, R"(/\ud83d\udcbe.img: No)", ""},
      {"C.UTF-8",
       {"info", img},
       "Label:         \xC3\xA4"
       "ABEL\n",
       ""},
      {"C.UTF-8",
       {"info", img, "--json"},
       "\"label\":\"\xC3\xA4"
       "ABEL\"",
       ""},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args, "", {"LC_ALL=" + c.locale});
    SCOPED_TRACE(c.locale + " " + c.args.back());
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.locale == "C") {
      const auto outside = [](const std::string& t) {
        return std::any_of(t.begin(), t.end(), [](char ch) { return ch & 0x80; });
      };
      EXPECT_FALSE(outside(r.out)) << r.out;
      EXPECT_FALSE(outside(r.err)) << r.err;
    }
  }
}

// Short options go together; trelvan-vdisk tells its version; a device problem is told under
// the name of the program that met it.
TEST_F(Shell, ProgramsSpeakUnderTheirOwnNames) {
  const std::string used = dir_.file("used.img");
  ASSERT_TRUE(WriteFileBytes(used, ReadFileBytes(a_)));
  RunResult r = Run({"--drive=B=" + used, "write", a_, "B:", "-qy"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "quiet, and the target overwritten without asking";
  r = Run({"info", a_, "-qz"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option -z"), std::string::npos) << r.err;

  r = RunProgram({kVdisk, "--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("trelvan-vdisk ", 0), 0u) << r.out;

  const std::string odd = dir_.file("short.img");
  ASSERT_TRUE(WriteFileBytes(odd, Bytes(1000, 0)));
  const std::string problem = odd + ": not a diskette image (360K, 720K, 1.2M, 1.44M or 1.68M)\n";
  EXPECT_EQ(RunProgram({kVdisk, "show", odd}).err, "trelvan-vdisk: " + problem);
  r = Run({"--drive=A=" + odd, "read", "A:"});
  EXPECT_NE(r.err.find("trelvan-cli: " + problem), std::string::npos) << r.err;
  // The vdisk command's own messages too.
  const std::string notAFile = dir_.path() + ": not a regular file; a virtual diskette is one\n";
  EXPECT_EQ(RunProgram({kVdisk, "show", dir_.path()}).err, "trelvan-vdisk: " + notAFile);
  EXPECT_EQ(Run({"vdisk", "show", dir_.path()}).err, "trelvan-cli: " + notAFile);
  EXPECT_EQ(Run({"vdisk", "frob", "x"}).err,
            "trelvan-cli: unknown command \"frob\"\n(trelvan-cli vdisk --help tells more)\n");
}

// The help names every layout the program takes, and a DMF image that a 1.44M diskette refuses
// is described as the DMF diskette it is, not as a medium the program lacks.
TEST_F(Shell, HelpAndRefusalsNameTheLayoutsTaken) {
  const std::string help = Run({"--help"}).out;
  for (const char* layout : {"360K", "720K", "1.2M", "1.44M", "1.68M DMF", "160K, 180K and 320K"})
    EXPECT_NE(help.find(layout), std::string::npos) << layout;

  const std::string dmf = dir_.file("dmf.img");
  ASSERT_EQ(RunProgram({kVdisk, "create", dmf, "--medium", "1680"}).status, 0);
  const RunResult r = Run({A(), "write", dmf, "A:", "--yes"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Incompatible drive type. The image is a 1.68M DMF diskette, and this "
                       "diskette is a 1.44M one, whose layout cannot take it."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("none of the"), std::string::npos) << r.err;
}

}  // namespace
