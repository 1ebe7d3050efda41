// The desktop program under a real window manager (openbox on its own Xvfb): where the window
// opens, that it comes back where it was saved, that Esc saves nothing, and that a position
// saved under another scale still lands on the screen. The offscreen tests see no window
// manager's frame; these look at the frames with xwininfo and xprop and type with xdotool.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/tools.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

// 1280x1024 unless TRELVAN_WM_SCREEN names another size ("1024x768"): ctest runs both.
struct ScreenSize {
  int width = 1280, height = 1024;
};
// Both numbers must be there and positive, otherwise the default stands: "1024" alone yields one
// number and leaves 1280x1024.
ScreenSize ScreenFromEnvironment() {
  ScreenSize size;
  if (const char* wanted = std::getenv("TRELVAN_WM_SCREEN")) {
    int w = 0, h = 0;
    if (std::sscanf(wanted, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) size = {w, h};
  }
  return size;
}
const int kScreenWidth = ScreenFromEnvironment().width;
const int kScreenHeight = ScreenFromEnvironment().height;
const std::string kProgram = TRELVAN_BINARY_DIR "/src/ui/trelvan";

using Clock = std::chrono::steady_clock;
using Environment = std::map<std::string, std::string>;

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A program started in the background, with extra environment; ended and reaped when it goes.
class Process {
 public:
  // The child gets this process's environment with the entries of `extra` in place of those of the
  // same name. A descriptor given as keepFd is available to it as number 3.
  Process(const std::vector<std::string>& argv, const Environment& extra, int keepFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // Names that `extra` sets are left out here; with two entries for one name it would be open
      // which of them the child sees.
      if (!extra.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    // These arrays only point into the strings of argv and env. They are filled after env is
    // complete, because a growing vector may move its strings and leave the pointers stale.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    // posix_spawnp returns an error number and leaves the pid unspecified on failure, so pid_ is
    // put back to "no process".
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() { End(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Turns false again once the program has ended and been reaped, because pid_ then goes back to
  // -1.
  bool started() const { return pid_ > 0; }
  // The wait status once the program has ended (-1 before).
  int status() const { return status_; }
  // The guard matters: kill with a pid of -1 would signal every process the user may signal.
  void Signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }
  // Also does the reaping: when the program has ended, this call collects its wait status and
  // forgets the pid, which the system may then reuse. status() has a value only after a call here
  // has noticed the end.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
    }
    return pid_ > 0;
  }
  // Asks with SIGTERM, waits up to 3 seconds, then kills. A second call does nothing, so the
  // destructor may follow an explicit End(). After a SIGKILL status() stays -1, as that wait
  // status is not kept.
  void End() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Running() && Clock::now() < until) Pause(20);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Waiting without a limit is fine here because SIGKILL cannot be caught or ignored.
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Polls every 50 ms and looks once more after the deadline, so a time of 0 means exactly one
// check.
template <typename Check>
bool WaitUntil(Check check, int milliseconds) {
  const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < until) {
    if (check()) return true;
    Pause(50);
  }
  return check();
}

// A frame as the screen sees it, the window manager's decoration included, and its lower-left
// corner in the program's own coordinates (from the bottom of the screen).
struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  int pmX() const { return left; }
  // On a screen 1024 high, a frame whose bottom edge is 494 px from the top has pmY 1024 - 494 =
  // 530.
  int pmY() const { return kScreenHeight - bottom(); }
  // right() and bottom() lie one past the last pixel, so equal to the screen's size still counts
  // as on it.
  bool WhollyOnScreen() const {
    return left >= 0 && top >= 0 && right() <= kScreenWidth && bottom() <= kScreenHeight;
  }
};

std::ostream& operator<<(std::ostream& out, const Frame& f) {
  return out << f.width << "x" << f.height << "+" << f.left << "+" << f.top;
}

// One X server and one window manager serve the whole suite, while each test has a home folder of
// its own, so no saved position passes from one test to the next. Tools run through Tool() look at
// the windows and type into them.
class WindowManagerTest : public testing::Test {
 protected:
  // What is lacking is noted in skipReason_, and SetUp then skips each test with it. The order is
  // fixed: the server must have named its display before the window manager can be started on it.
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"}) {
      if (!HaveTool(tool)) {
        skipReason_ = std::string(tool) + " is not installed";
        return;
      }
    }
    if (access(kProgram.c_str(), X_OK) != 0) {
      skipReason_ = "no " + kProgram;
      return;
    }
    // Xvfb picks a free display itself and says which: tests may run side by side.
    int fds[2];
    if (pipe(fds) != 0) return;
    // The number of the display comes back through the pipe: Process makes its write end
    // descriptor 3, which is the one -displayfd names.
    server_ =
        new Process({"Xvfb", "-displayfd", "3", "-screen", "0",
                     std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                     "-nolisten", "tcp", "-noreset"},
                    {}, fds[1]);
    // Once this copy is closed, only the server holds the write end. If it dies, the read below
    // sees the end of the pipe at once instead of waiting out the 10 seconds.
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    // Read byte by byte up to the newline: "99\n" becomes display ":99". The 10 seconds apply to
    // each byte anew.
    while (poll(&wait, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      skipReason_ = "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
    manager_ = new Process({"openbox"}, {{"DISPLAY", display_}});
    // A window manager that follows the EWMH standard sets this property on the root window once
    // it is in charge. A program started earlier could be measured before it had a frame.
    const bool managed = WaitUntil(
        [] {
          return Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                 std::string::npos;
        },
        10000);
    if (!managed) skipReason_ = "openbox did not take the display";
  }

  // The window manager goes first, being a client of the server. When the suite was skipped the
  // pointers are null and delete does nothing.
  static void TearDownTestSuite() {
    delete manager_;
    delete server_;
    manager_ = server_ = nullptr;
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    // Without a reason to skip there must be a display; if the pipe could not be made, the tests
    // fail here instead of being skipped.
    ASSERT_FALSE(display_.empty());
    std::filesystem::create_directories(home_.file("config/trelvan"));
    std::filesystem::create_directories(home_.file("runtime"));
    // The XDG rules want the runtime folder open to its owner alone, whatever the umask made of
    // it.
    chmod(home_.file("runtime").c_str(), 0700);
  }

  // Goes through env so that DISPLAY is set for the tool alone. The exit code is dropped: callers
  // judge by the output, and a search without a match simply gives no id.
  static std::string Tool(std::vector<std::string> argv) {
    const std::string name = argv[0];
    argv.erase(argv.begin());
    std::vector<std::string> line{"env", "DISPLAY=" + display_, name};
    line.insert(line.end(), argv.begin(), argv.end());
    std::string output;
    RunTool(line, &output);
    return output;
  }

  std::string ProfilePath() const { return home_.file("config/trelvan/trelvan.ini"); }
  void WriteProfile(int x, int y) const {
    std::ofstream(ProfilePath()) << "[TRELVAN]\nWindowPos.x=" << x << "\nWindowPos.y=" << y << "\n";
  }
  // Matches the key at the start of a line and takes no notice of sections. A missing file and a
  // missing key both give nullopt, which lets callers wait for a save to appear.
  std::optional<int> Profile(const std::string& key) const {
    std::ifstream file(ProfilePath());
    std::string line;
    while (std::getline(file, line)) {
      if (line.rfind(key + "=", 0) == 0) return std::stoi(line.substr(key.size() + 1));
    }
    return std::nullopt;
  }

  // The program runs as long as the returned pointer lives; its destructor ends it.
  std::unique_ptr<Process> Start(const Environment& extra = {},
                                 const std::vector<std::string>& arguments = {}) {
    Environment env{{"DISPLAY", display_},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"XDG_CONFIG_HOME", home_.file("config")},
                    {"XDG_RUNTIME_DIR", home_.file("runtime")}};
    // Applied last, so a test can override the defaults as well as add to them.
    for (const auto& [name, value] : extra) env[name] = value;
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<Process>(argv, env);
  }

  // The visible window of that title, once it exists.
  static std::string FindWindow(const std::string& title, int milliseconds = 10000) {
    std::string id;
    // xdotool takes the name as a regular expression, and the anchors keep "Copy" from matching
    // "Copying: DEMO DISK". With several matches the first id is taken; after a timeout the id is
    // empty.
    WaitUntil(
        [&] {
          std::istringstream found(
              Tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
          return static_cast<bool>(found >> id);
        },
        milliseconds);
    return id;
  }

  // xwininfo reports the program's own area, so the decoration is added from the extents property.
  // The result is nullopt if the window is gone or has not been framed yet.
  static std::optional<Frame> FrameOf(const std::string& window) {
    const std::string info = Tool({"xwininfo", "-id", window});
    const std::string extents = Tool({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
    std::smatch m;
    int x, y, w, h;
    auto number = [&](const char* label, int* value) {
      std::regex pattern(std::string(label) + R"(:\s+(-?\d+))");
      if (!std::regex_search(info, m, pattern)) return false;
      *value = std::stoi(m[1]);
      return true;
    };
    if (!number("Absolute upper-left X", &x) || !number("Absolute upper-left Y", &y) ||
        !number("Width", &w) || !number("Height", &h)) {
      return std::nullopt;
    }
    std::regex four(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))");
    if (!std::regex_search(extents, m, four)) return std::nullopt;
    // The property lists its values as left, right, top, bottom.
    const int left = std::stoi(m[1]), right = std::stoi(m[2]), top = std::stoi(m[3]),
              bottom = std::stoi(m[4]);
    // An area of 200x150 at 101,320 with extents 1, 1, 20, 5 gives a frame of 202x175 at 100,300.
    return Frame{x - left, y - top, w + left + right, h + top + bottom};
  }

  // The frame once the window manager has framed the window and nothing moves any more.
  static std::optional<Frame> SettledFrame(const std::string& window) {
    // Settled means three comparisons in a row without a change, so four equal samples; a change
    // or a missing frame starts the count again. If that does not happen within 5 seconds the last
    // sample is returned, moving or not.
    std::optional<Frame> last;
    int same = 0;
    WaitUntil(
        [&] {
          std::optional<Frame> now = FrameOf(window);
          same = now && last && now->left == last->left && now->top == last->top &&
                         now->width == last->width && now->height == last->height
                     ? same + 1
                     : 0;
          last = now;
          return same >= 3;
        },
        5000);
    return last;
  }

  // The program's menu from the keyboard (the menu key), then an item counted from its end.
  static void ChooseFromTheMenu(const std::string& window, int upFromTheEnd) {
    // Keys go to the window that has the focus, so the next step must wait until the activation
    // has taken effect.
    Tool({"xdotool", "windowactivate", "--sync", window});
    Tool({"xdotool", "key", "--clearmodifiers", "Menu"});
    // The menu needs a moment to open, or the arrow keys would go to the window.
    Pause(300);
    std::vector<std::string> keys{"xdotool", "key", "--delay", "50"};
    // The first Up lands on the last item, so 1 chooses the last and 2 the one before it.
    for (int i = 0; i < upFromTheEnd; ++i) keys.push_back("Up");
    keys.push_back("Return");
    Tool(keys);
  }
  static void SavePosition(const std::string& window) { ChooseFromTheMenu(window, 2); }

  // One for each test, unlike the static members below, which the suite shares.
  TempDir home_;
  static inline Process* server_ = nullptr;
  static inline Process* manager_ = nullptr;
  static inline std::string display_;
  static inline std::string skipReason_;
};

// Each run starts from what the run before saved. An error of a single pixel, or of a title bar's
// height, between reading and saving the position would show here.
TEST_F(WindowManagerTest, ASavedPositionComesBackToThePixelOverThreeRestarts) {
  WriteProfile(300, 530);
  for (int run = 1; run <= 3; ++run) {
    auto program = Start();
    const std::string window = FindWindow("Copy");
    ASSERT_FALSE(window.empty()) << "run " << run;
    const std::optional<Frame> frame = SettledFrame(window);
    ASSERT_TRUE(frame) << "run " << run;
    EXPECT_EQ(frame->pmX(), 300) << "run " << run << ": " << *frame;
    EXPECT_EQ(frame->pmY(), 530) << "run " << run << ": " << *frame;
    // With the old file gone, the values found below can only come from this save.
    std::filesystem::remove(ProfilePath());
    SavePosition(window);
    ASSERT_TRUE(WaitUntil([&] { return Profile("WindowPos.y").has_value(); }, 5000));
    EXPECT_EQ(Profile("WindowPos.x"), 300) << "run " << run;
    EXPECT_EQ(Profile("WindowPos.y"), 530) << "run " << run;
  }
}

// At the first start the window sits at the bottom of the screen: what its menu opens must
// still come up whole, above or beside it.
TEST_F(WindowManagerTest, TheFirstStartAndTheWindowsOfItsMenuAreWhollyOnTheScreen) {
  auto program = Start();
  const std::string window = FindWindow("Copy");
  ASSERT_FALSE(window.empty());
  const std::optional<Frame> frame = SettledFrame(window);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->WhollyOnScreen()) << *frame;
  // Without a profile the window opens 8 px from the left and 8 px up from the bottom, the
  // decoration included.
  EXPECT_EQ(frame->pmX(), 8) << *frame;
  EXPECT_EQ(frame->pmY(), 8) << *frame;
  struct Item {
    int upFromTheEnd;
    std::string title, closeKey;
  };
  // Options is the last item of the menu and the archive window the sixth from the end; a change
  // to the menu has to be followed here.
  const Item items[] = {{1, "Options", "Escape"}, {6, "Archive a box of diskettes", "alt+F4"}};
  for (const Item& item : items) {
    SCOPED_TRACE(item.title);
    ChooseFromTheMenu(window, item.upFromTheEnd);
    const std::string opened = FindWindow(item.title);
    ASSERT_FALSE(opened.empty());
    const std::optional<Frame> dialog = SettledFrame(opened);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->WhollyOnScreen()) << *dialog;
    Tool({"xdotool", "windowactivate", "--sync", opened});
    Tool({"xdotool", "key", item.closeKey});
    // Asks with no waiting time, so each round is one look and the outer wait sets the limit.
    EXPECT_TRUE(WaitUntil([&] { return FindWindow(item.title, 0).empty(); }, 3000));
  }
}

TEST_F(WindowManagerTest, EscapeInTheMainWindowSavesNothing) {
  auto program = Start();
  const std::string window = FindWindow("Copy");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(SettledFrame(window));
  Tool({"xdotool", "windowactivate", "--sync", window});
  Tool({"xdotool", "key", "Escape"});
  // Something that should not happen cannot be waited for, so a save gets half a second to show
  // itself. No profile existed at the start, so any value found would come from Esc.
  Pause(500);
  EXPECT_FALSE(Profile("WindowPos.x").has_value());
  EXPECT_FALSE(Profile("WindowPos.y").has_value());
  EXPECT_TRUE(program->Running()) << "nor does Esc end the program";
}

// Saved at scale 1 far to the right and near the top of the screen: under a larger scale, or a
// font of 144 dpi, that would put the title bar off the screen.
TEST_F(WindowManagerTest, APositionFromAnotherScaleLandsOnTheScreen) {
  const Environment scales[] = {{{"QT_SCALE_FACTOR", "2"}}, {{"QT_FONT_DPI", "144"}}};
  for (const Environment& scale : scales) {
    // Written anew for each scale, so both begin from the same position.
    WriteProfile(1100, 900);
    auto program = Start(scale);
    const std::string window = FindWindow("Copy");
    ASSERT_FALSE(window.empty()) << scale.begin()->first;
    const std::optional<Frame> frame = SettledFrame(window);
    ASSERT_TRUE(frame) << scale.begin()->first;
    EXPECT_TRUE(frame->WhollyOnScreen()) << scale.begin()->first << ": " << *frame;
    program->End();
  }
}

// What a screen reader hears, through AT-SPI on a session bus of the test's own: the Tracks
// pane is a progress bar with the pane's words and the bar's share, the Data pane names the
// medium, the label line the diskette; READ pressed through its accessible action.
TEST_F(WindowManagerTest, ScreenReadersHearTheTracksTheBarAndTheData) {
  const std::string python = "/usr/bin/python3";
  // The module is tested by importing it, in the same interpreter that runs the probe later.
  if (!HaveTool("dbus-run-session") || access(python.c_str(), X_OK) != 0 ||
      RunTool({python, "-c", "import pyatspi"}) != 0) {
    GTEST_SKIP() << "dbus-run-session or python3-pyatspi is missing";
  }
  const std::string folder = home_.file("disks");
  ASSERT_EQ(RunTool({TRELVAN_BINARY_DIR "/src/cli/trelvan-vdisk", "demo", folder}), 0);
  const Environment scales[] = {{}, {{"QT_SCALE_FACTOR", "2"}}};
  for (const Environment& scale : scales) {
    SCOPED_TRACE(scale.empty() ? "scale 1" : "scale 2");
    std::vector<std::string> env{"DISPLAY=" + display_, "XDG_CONFIG_HOME=" + home_.file("config"),
                                 "XDG_RUNTIME_DIR=" + home_.file("runtime")};
    for (const auto& [name, value] : scale) env.push_back(name + "=" + value);
    std::vector<std::string> line{"env"};
    line.insert(line.end(), env.begin(), env.end());
    // Everything after "--" runs inside the private session bus: the probe, which is handed the
    // program and the image.
    for (const std::string& word : {std::string("dbus-run-session"), std::string("--"), python,
                                    std::string(TRELVAN_SOURCE_DIR "/tests/ui/atspi_probe.py"),
                                    kProgram, folder + "/a.img"}) {
      line.push_back(word);
    }
    std::string output;
    ASSERT_EQ(RunTool(line, &output), 0) << output;
    // Splits off what was reported after the read. If the marker is missing, substr throws and the
    // test fails.
    const std::string after = output.substr(output.find("after=read"));
    auto has = [](const std::string& text, const std::string& part) {
      return text.find(part) != std::string::npos;
    };
    // Name and value are matched together with the line breaks between them, so they have to come
    // from the same report.
    EXPECT_TRUE(has(output, "bar-name=Last Action: None\nbar-value=0\nbar-max=100")) << output;
    EXPECT_TRUE(has(output, "pressed=True")) << output;
    // Looked for only in the later part; a line reported before READ must not count.
    EXPECT_TRUE(has(after, "bar-name=Last Action: Read\nbar-value=100")) << output;
    EXPECT_TRUE(has(after, "data-name=Data: 80 Cyl., 18 Sect., 1440 K")) << output;
    EXPECT_TRUE(has(after, "label-line=Diskette: DEMO DISK")) << output;
  }
}

// Alt+F4 during a read, at scale 1 and 2: the question comes; Enter (No, the default) lets the
// job go on; Yes stops it and the program ends.
TEST_F(WindowManagerTest, AltF4DuringAJobAsksAndYesStopsItAndQuits) {
  const std::string folder = home_.file("disks");
  ASSERT_EQ(RunTool({TRELVAN_BINARY_DIR "/src/cli/trelvan-vdisk", "demo", folder}), 0);
  std::ofstream(folder + "/a.img.faults") << "speed 0.5\n";
  const Environment scales[] = {{}, {{"QT_SCALE_FACTOR", "2"}}};
  for (const Environment& scale : scales) {
    SCOPED_TRACE(scale.empty() ? "scale 1" : "scale 2");
    auto program = Start(scale, {"--drive", "A=" + folder + "/a.img", "A:"});
    const std::string window = FindWindow("Copy");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(SettledFrame(window));
    Tool({"xdotool", "windowactivate", "--sync", window});
    Tool({"xdotool", "key", "--clearmodifiers", "alt+r"});
    // The rest needs a job under way, and the changed title is the sign of it.
    ASSERT_FALSE(FindWindow("Copying: DEMO DISK").empty()) << "the read began";
    // While the job runs the main window is titled "Copying: ...", so a window titled exactly
    // "Copy" is the question. The main window is still addressed by its id, which a new title does
    // not change.
    auto closeAndFindTheQuestion = [&] {
      Tool({"xdotool", "windowactivate", "--sync", window});
      Tool({"xdotool", "key", "--clearmodifiers", "alt+F4"});
      return FindWindow("Copy", 5000);
    };
    std::string question = closeAndFindTheQuestion();
    ASSERT_FALSE(question.empty()) << "no question came";
    Tool({"xdotool", "windowactivate", "--sync", question});
    Tool({"xdotool", "key", "Return"});
    EXPECT_TRUE(WaitUntil([] { return FindWindow("Copy", 0).empty(); }, 3000));
    // A program that was quitting after all would need a moment to end, so it is given half a
    // second before the check.
    Pause(500);
    EXPECT_TRUE(program->Running()) << "No keeps the program and its job";
    question = closeAndFindTheQuestion();
    ASSERT_FALSE(question.empty()) << "no question came the second time";
    Tool({"xdotool", "windowactivate", "--sync", question});
    Tool({"xdotool", "key", "--clearmodifiers", "alt+y"});
    EXPECT_TRUE(WaitUntil([&] { return !program->Running(); }, 15000)) << "Yes quits";
  }
}

// The session ending (SIGTERM, then SIGHUP) during a read: the job stops as STOP does, lets go
// of the drive itself, and the program ends; the drive's record shows the unlock and the close.
TEST_F(WindowManagerTest, TheSessionEndingDuringAJobStopsItCleanly) {
  const std::string folder = home_.file("disks");
  ASSERT_EQ(RunTool({TRELVAN_BINARY_DIR "/src/cli/trelvan-vdisk", "demo", folder}), 0);
  for (int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    // The record of the first signal's run must not be taken for that of the second.
    std::filesystem::remove(folder + "/a.img.log");
    std::ofstream(folder + "/a.img.faults") << "speed 0.5\nlog\n";
    auto program = Start({}, {"--drive", "A=" + folder + "/a.img", "A:"});
    const std::string window = FindWindow("Copy");
    ASSERT_FALSE(window.empty());
    Tool({"xdotool", "windowactivate", "--sync", window});
    Tool({"xdotool", "key", "--clearmodifiers", "alt+r"});
    ASSERT_FALSE(FindWindow("Copying: DEMO DISK").empty()) << "the read began";
    Pause(800);
    program->Signal(number);
    // Running() also collects the wait status, so the checks on status() have to come after this.
    ASSERT_TRUE(WaitUntil([&] { return !program->Running(); }, 15000)) << "the program ends";
    // A program ended by the signal itself would not count as exited, even though it is gone.
    EXPECT_TRUE(WIFEXITED(program->status()) && WEXITSTATUS(program->status()) == 0)
        << "it quit as after STOP, not killed by the signal: " << program->status();
    std::ifstream log(folder + "/a.img.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // Guards the index below: with fewer than two lines, size() - 2 would wrap round to a huge
    // number.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "close");
    // rfind with position 0 tests for a prefix, so whatever follows "unlock" on the line does not
    // matter.
    EXPECT_EQ(lines[lines.size() - 2].rfind("unlock", 0), 0u) << lines[lines.size() - 2];
    int reads = 0;
    for (const std::string& line : lines) reads += line.rfind("read ", 0) == 0 ? 1 : 0;
    // A whole diskette of 80 cylinders with two sides has 160 tracks, so fewer read lines than
    // that mean the job was cut short.
    EXPECT_LT(reads, 160) << "stopped before the end of the diskette";
  }
}

}  // namespace
