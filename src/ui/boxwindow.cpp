/*
 * Runs the command-line archiver as a child process and shows how it gets on. Start builds the
 * arguments from the form and launches it; its standard error comes back through TakeLines, which
 * moves the bar and the status. Refresh rereads the folder's catalog, so the table shows what is
 * on disk, not what the output said. Stop only sends an interrupt; the finished handler, or the
 * destructor if the window goes first, then clears the running flag and posts the quit message
 * when one was asked for.
 */
#include "ui/boxwindow.h"

#include <signal.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>

#include "disk/services.h"
#include "ui/boxcatalog.h"
#include "ui/placement.h"
#include "ui/ui.h"

namespace {

constexpr int kShownDiskettes = 10;
constexpr int kEndWaitMs = 20000;
// For the thread that takes the session's end signals, which may not look at the window.
std::atomic<bool> boxProcessRuns{false};

// The command-line program beside this one (installed), or in the build tree's cli folder.
QString CliProgram() {
  // A program named in the environment wins over both folders and is taken without a check that it
  // can be run.
  if (const QByteArray given = qgetenv("TRELVAN_CLI"); !given.isEmpty()) return given;
  const QString here = QCoreApplication::applicationDirPath();
  for (const QString& candidate : {here + "/trelvan-cli", here + "/../cli/trelvan-cli"})
    if (QFileInfo(candidate).isExecutable()) return candidate;
  // A bare name leaves the search to PATH.
  return "trelvan-cli";
}

// The value half of a --drive argument: a device at /dev/fd0 becomes "dev:/dev/fd0", an image file
// "vdisk:" and its path.
QString DriveValue(const DriveDescription& d) {
  return QString(d.kind == DeviceKind::kVirtual ? "vdisk:" : "dev:") +
         QString::fromStdString(d.path);
}

class BoxWindow : public QWidget {
 public:
  BoxWindow() {
    setObjectName("BoxWindow");
    setWindowTitle("Archive a box of diskettes");
    auto* form = new QFormLayout;
    folder_ = new QLineEdit;
    folder_->setObjectName("folder");
    pattern_ = new QLineEdit("disk-####.img");
    pattern_->setObjectName("pattern");
    passes_ = new QSpinBox;
    passes_->setObjectName("passes");
    passes_->setRange(0, 99);
    auto* drives = new QHBoxLayout;
    const DriveMap map = InstalledDrives();
    for (int i = 0; i < 2; ++i) {
      drive_[i] = new QCheckBox(QString("%1:").arg(QChar('A' + i)));
      drive_[i]->setObjectName(QString("drive%1").arg(QChar('A' + i)));
      // A letter without a drive cannot be ticked; A is ticked at first if it has one, B is left
      // to the user.
      drive_[i]->setEnabled(map.drives[size_t(i)].has_value());
      drive_[i]->setChecked(i == 0 && map.drives[0].has_value());
      drives->addWidget(drive_[i]);
    }
    form->addRow("Folder:", folder_);
    form->addRow("Image names:", pattern_);
    form->addRow("Passes back:", passes_);
    form->addRow("Drives:", drives);
    start_ = new QPushButton("Start");
    start_->setObjectName("start");
    stop_ = new QPushButton("Stop");
    stop_->setObjectName("stop");
    stop_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    count_ = new QLabel("No diskettes yet.");
    count_->setObjectName("count");
    progress_ = new QProgressBar;
    progress_->setObjectName("progress");
    status_ = new QLabel;
    status_->setObjectName("status");
    status_->setWordWrap(true);
    last_ = new QTableWidget(0, 4);
    last_->setObjectName("diskettes");
    last_->setHorizontalHeaderLabels({"Number", "Label", "State", "Damaged files"});
    last_->horizontalHeader()->setStretchLastSection(true);
    last_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(buttons);
    all->addWidget(count_);
    all->addWidget(progress_);
    all->addWidget(status_);
    all->addWidget(last_);
    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    resize(560, 480);
  }

  // Closed during a box: ended as Stop does and waited for, so that the process neither goes
  // on unseen nor reports to a window half taken down.
  ~BoxWindow() override {
    if (!process_) return;
    // The finished handler must not run on a window being destroyed, so it is cut off first; the
    // flag and the quit message it would have dealt with are handled below instead.
    process_->disconnect(this);
    Stop();
    // The interrupt gets 20 seconds to work before the process is killed. The second wait collects
    // a killed process and returns at once for one that has already ended.
    if (!process_->waitForFinished(kEndWaitMs)) process_->kill();
    process_->waitForFinished();
    boxProcessRuns.store(false);
    if (quitTo_) WinPostMsg(quitTo_, UM_QUIT_AFTER_JOB, 0, 0);
  }

  bool Running() const { return process_ != nullptr; }
  void StopToQuit(HWND mainWindow) {
    // Set before the stop, so that whichever path sees the process end knows where to post.
    quitTo_ = mainWindow;
    Stop();
  }

 private:
  void Start() {
    if (process_ || folder_->text().isEmpty()) return;
    // The drives are asked for again, as they may have changed since the window was made; a ticked
    // letter whose drive has gone is left out below.
    const DriveMap map = InstalledDrives();
    QStringList args;
    QStringList letters;
    for (int i = 0; i < 2; ++i) {
      if (!drive_[i]->isChecked() || !map.drives[size_t(i)]) continue;
      // For A on /dev/fd0 this gives "--drive=A=dev:/dev/fd0". These options go before the word
      // "archive", the plain letters after it.
      args << QString("--drive=%1=").arg(QChar('A' + i)) + DriveValue(*map.drives[size_t(i)]);
      letters << QString("%1:").arg(QChar('A' + i));
    }
    if (letters.isEmpty()) return status_->setText("Choose a drive.");
    args << "archive" << letters << folder_->text() << "--passes"
         << QString::number(passes_->value());
    if (!pattern_->text().isEmpty()) args << "--name" << pattern_->text();
    stopped_ = false;
    process_ = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TRELVAN_ARCHIVE_PART", "1");  // whole lines, prompts too
    env.insert("TRELVAN_PROGRESS_EVERY_TRACK", "1");
    process_->setProcessEnvironment(env);
    connect(process_, &QProcess::readyReadStandardError, this, [this] { TakeLines(); });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
      // Output still unread is taken first, because EndText may quote the last line and the status
      // set here has to be the one that stays.
      TakeLines();
      if (quitTo_) WinPostMsg(quitTo_, UM_QUIT_AFTER_JOB, 0, 0);
      status_->setText(EndText(code, how));
      // This runs inside a signal of the process itself, so its deletion waits for the event loop.
      process_->deleteLater();
      process_ = nullptr;
      boxProcessRuns.store(false);
      start_->setEnabled(true);
      stop_->setEnabled(false);
      Refresh();
    });
    process_->start(CliProgram(), args);
    boxProcessRuns.store(true);
    start_->setEnabled(false);
    stop_->setEnabled(true);
    status_->setText("Starting...");
    Refresh();
  }

  // Returns at once; the buttons and the status change when the process has really ended.
  void Stop() {
    // A process that is not running has id 0, and kill with 0 would interrupt this program's own
    // process group.
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    stopped_ = true;
    // As Ctrl-C: the diskette being read is dropped, every one saved stays catalogued.
    ::kill(static_cast<pid_t>(process_->processId()), SIGINT);
  }

  // Stopped while it waits for a diskette, the command ends by the signal itself: that is the
  // box ended as asked, not a failure.
  QString EndText(int code, QProcess::ExitStatus how) const {
    // After a CrashExit the code holds the signal's number, otherwise the exit status, so the same
    // number means different things in the tests below.
    const bool bySignal = how == QProcess::CrashExit;
    if (!bySignal && (code == 0 || code == 5)) return "The box is done.";
    // An interrupt counts as a stop only if Stop was used; one sent from elsewhere is reported as
    // "The box ended (signal 2)" with the last line of output.
    if (stopped_ && (bySignal ? code == SIGINT : code == 4)) {
      return "The box was stopped; every diskette saved is in the catalog.";
    }
    return QString(bySignal ? "The box ended (signal %1): " : "The box ended (status %1): ")
               .arg(code) +
           lastLine_;
  }

  void TakeLines() {
    if (!process_) return;
    // Output arrives in pieces of any length. Only text up to a newline is used; "Track 3 of"
    // waits in pending_ until the rest of its line comes.
    pending_ += QString::fromUtf8(process_->readAllStandardError());
    static const QRegularExpression track("Track (\\d+) of (\\d+)");
    for (int nl; (nl = int(pending_.indexOf('\n'))) >= 0;) {
      const QString line = pending_.left(nl).trimmed();
      pending_.remove(0, nl + 1);
      if (line.isEmpty()) continue;
      const auto m = track.match(line);
      // Progress comes now and then; a diskette done fills the bar until the next one's start.
      if (m.hasMatch()) {
        // "Track 40 of 80" gives a range of 0 to 80 and a value of 40, so the bar stands at half.
        progress_->setRange(0, m.captured(2).toInt());
        progress_->setValue(m.captured(1).toInt());
      } else if (line.contains(" done: take it out")) {
        progress_->setValue(progress_->maximum());
      }
      lastLine_ = line;
      status_->setText(line);
    }
    Refresh();
  }

  void Refresh() {
    const auto diskettes = ReadBoxCatalog(folder_->text().toStdString());
    count_->setText(
        QString(diskettes.size() == 1 ? "%1 diskette in the box." : "%1 diskettes in the box.")
            .arg(diskettes.size()));
    const size_t shown = std::min<size_t>(diskettes.size(), kShownDiskettes);
    last_->setRowCount(int(shown));
    for (size_t row = 0; row < shown; ++row) {
      // The newest comes first: with 12 diskettes, rows 0 to 9 show entries 11 down to 2 and the
      // two oldest are left out.
      const BoxDiskette& d = diskettes[diskettes.size() - 1 - row];
      QStringList damaged;
      for (const auto& f : d.damagedFiles) damaged << QString::fromStdString(f);
      const QString cells[] = {QString::number(d.number), QString::fromStdString(d.label),
                               QString::fromStdString(d.state), damaged.join(", ")};
      // The table owns its items and deletes the one it replaces, so refilling the cells leaks
      // nothing.
      for (int c = 0; c < 4; ++c) last_->setItem(int(row), c, new QTableWidgetItem(cells[c]));
    }
  }

  QLineEdit* folder_;
  QLineEdit* pattern_;
  QSpinBox* passes_;
  QCheckBox* drive_[2];
  QPushButton* start_;
  QPushButton* stop_;
  QLabel* count_;
  QProgressBar* progress_;
  QLabel* status_;
  QTableWidget* last_;
  // Non-null from Start until the finished handler clears it; Running and the guard against a
  // second Start both rest on this.
  QProcess* process_ = nullptr;
  QString pending_, lastLine_;
  HWND quitTo_ = NULLHANDLE;
  bool stopped_ = false;
};

BoxWindow* shown = nullptr;

}  // namespace

void OpenBoxWindow(HWND mainWindow) {
  if (!shown) {
    shown = new BoxWindow;
    shown->setAttribute(Qt::WA_DeleteOnClose);
    // Closing deletes the window, so the pointer is cleared on destruction and the next opening
    // makes a new one.
    QObject::connect(shown, &QObject::destroyed, [] { shown = nullptr; });
    if (QWidget* main = WinQueryWidget(mainWindow)) PlaceBesideMain(shown, main);
  }
  shown->show();
  shown->raise();
  shown->activateWindow();
}

// Looks at the window itself and so belongs to its thread; other threads ask BoxProcessRuns, which
// reads only the atomic flag.
bool BoxRunning() {
  return shown && shown->Running();
}

void StopBoxToQuit(HWND mainWindow) {
  if (BoxRunning()) shown->StopToQuit(mainWindow);
}

bool BoxProcessRuns() {
  return boxProcessRuns.load();
}
