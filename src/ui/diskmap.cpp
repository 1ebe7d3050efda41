// The live map of the diskette: every sector, cylinders across and sectors down, one panel a
// head, coloured by what the job did with it, in the colours of the rescue picture. A window of
// its own that the menu shows and hides; it saves the picture as the same SVG.
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/jobs/diskpicture.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/rescue.h"
#include "fat/fatwalk.h"
#include "filedlg/filedlg.h"
#include "filedlg/search.h"
#include "image/imagejobs.h"
#include "ui/placement.h"
#include "ui/ui.h"

namespace {

using namespace diskcolour;
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr USHORT kHeads = 2;

// One fill a sector, ordered by cylinder, then head, then sector. Fills are compared as pointers
// and not as text, so entries must be the palette's own strings; a copy of the same colour would
// match nothing. The state outlives the window and is kept up to date without one.
struct MapState {
  USHORT cylinders = 0, perTrack = 0;
  std::vector<const char*> fills;
  const char* doneFill = kRead.fill;
  bool rescue = false;
};
MapState Map;

ULONG SectorsPerCylinder() {
  return ULONG{kHeads} * Map.perTrack;
}

// Sectors past the end of the map are ignored. With overNotYetOnly set, a sector already marked
// failed or retried keeps its mark when progress passes over it.
void Fill(ULONG first, ULONG count, const char* fill, bool overNotYetOnly) {
  for (ULONG s = first; s < first + count && s < Map.fills.size(); ++s) {
    if (!overNotYetOnly || Map.fills[s] == kNotYet.fill) Map.fills[s] = fill;
  }
}

// Serves the window, the spoken summary and the SVG alike, so a fill missing from this list is
// painted but neither explained nor counted.
std::vector<SectorColour> Legend() {
  if (Map.rescue) return {kReadFirst, kSystem, kMissing, kMissingFree, kUntried, kRescuedLater};
  const SectorColour done = Map.doneFill == kWritten.fill    ? kWritten
                            : Map.doneFill == kCompared.fill ? kCompared
                                                             : kRead;
  return {done, kFailed, kRetried, kFreeNotRead, kNotYet};
}

// Tracks a Fast job passes over hold only free clusters: they were never read or written.
void MarkFastSkipped() {
  const std::span<const BYTE> image(Job.Image.begin(), Job.Image.ImageEnd);
  const fatwalk::Walk walk = fatwalk::WalkImage(image);
  // If the file system cannot be followed to the end, no track can be called free and the colours
  // stay as they are.
  if (!walk.complete) return;
  // The division needs a non-zero perTrack, which MapJobEnd checks. The spare slot takes a partial
  // last track and is left out of the loop below: 2880 sectors at 18 a track give 161 slots, of
  // which 0 to 159 are looked at.
  std::vector<bool> moved(Map.fills.size() / Map.perTrack + 1, false);
  for (ULONG track : fatwalk::FastTracks(walk, image)) {
    if (track < moved.size()) moved[track] = true;
  }
  for (ULONG track = 0; track + 1 < moved.size(); ++track) {
    // Replaces the done colour too, since the job's end has just painted the whole map with it.
    if (!moved[track]) Fill(track * Map.perTrack, Map.perTrack, kFreeNotRead.fill, false);
  }
}

class DiskMapWindow : public QWidget {
 public:
  explicit DiskMapWindow(HWND owner, QWidget* parent)
      : QWidget(parent, Qt::Window),
        owner_(owner),
        save_(new QPushButton("&Save as SVG...", this)) {
    setWindowTitle("Disk map");
    connect(save_, &QPushButton::clicked, this, [this] { SaveAsSvg(owner_); });
    setAccessibleName("Disk map");
    resize(sizeHint());
  }
  QSize sizeHint() const override {
    // Room for 80 cylinders at 5 pixels and the legend: 448 by 356 for tracks of up to 18 sectors.
    return QSize(2 * kMargin + 80 * 5, LegendTop(5) + 4 * 16 + 48);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (Map.perTrack == 0) {
      painter.drawText(rect().adjusted(kMargin, kMargin, 0, 0), "No job has run yet.");
      return;
    }
    const int cell = Cell();
    for (int h = 0; h < kHeads; ++h) {
      const int top = kMargin + h * (Map.perTrack * cell + kMargin);
      painter.setPen(Qt::black);
      painter.drawText(kMargin, top - 6,
                       QString("head %1: cylinders 0 to %2 across, sectors 1 to %3 down")
                           .arg(h)
                           .arg(Map.cylinders - 1)
                           .arg(Map.perTrack));
      for (int c = 0; c < Map.cylinders; ++c) {
        for (int k = 0; k < Map.perTrack; ++k) {
          // Both heads of a cylinder come before the next cylinder: at 18 a track, cylinder 1,
          // head 1, first sector is (1 * 2 + 1) * 18 = 54.
          const size_t s = (size_t(c) * kHeads + size_t(h)) * Map.perTrack + size_t(k);
          if (s >= Map.fills.size()) continue;
          // One pixel less than the cell leaves a gap that shows as the grid.
          painter.fillRect(kMargin + c * cell, top + k * cell, cell - 1, cell - 1,
                           QColor(Map.fills[s]));
        }
      }
    }
    int x = kMargin, y = LegendTop(cell);
    for (const SectorColour& entry : Legend()) {
      painter.fillRect(x, y, 10, 10, QColor(entry.fill));
      painter.setPen(Qt::gray);
      painter.drawRect(x, y, 9, 9);
      painter.setPen(Qt::black);
      painter.drawText(x + 16, y + 10, entry.meaning);
      y += 16;
      // Four entries fill a column; the fifth starts a second one half the window further right.
      if (y > LegendTop(cell) + 3 * 16) {
        y = LegendTop(cell);
        x += width() / 2;
      }
    }
  }
  void resizeEvent(QResizeEvent*) override {
    save_->adjustSize();
    save_->move(width() - save_->width() - kMargin, height() - save_->height() - 8);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      hide();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  static constexpr int kMargin = 24;
  // The largest square that fits both ways, but at least 2 pixels so that the gap leaves something
  // to see. A window of 448 by 356 with 80 cylinders of 18 sectors allows 5 across and 4 down, so
  // 4 is used. Without a geometry, 5 avoids a division by zero.
  int Cell() const {
    if (Map.cylinders == 0 || Map.perTrack == 0) return 5;
    const int across = (width() - 2 * kMargin) / Map.cylinders;
    const int down = (height() - 4 * 16 - 64 - 3 * kMargin) / (2 * Map.perTrack);
    return std::max(2, std::min(across, down));
  }
  int LegendTop(int cell) const {
    // Counts at least 18 rows, so the legend stands no higher for a diskette with shorter tracks.
    return kMargin + 2 * (std::max<int>(Map.perTrack, 18) * cell + kMargin) - 8;
  }

  HWND owner_;
  QPushButton* save_;
};

DiskMapWindow* mapWindow = nullptr;

// The description is renewed even while the window is hidden; only the repaint is saved.
void Update() {
  if (!mapWindow) return;
  // The painted cells in words, for screen readers.
  const std::string summary = DiskMapSummary();
  mapWindow->setAccessibleDescription(QString::fromStdString(summary));
  if (mapWindow->isVisible()) mapWindow->update();
}

}  // namespace

void MapJobStart(PFNTHREAD routine) {
  // Set first, because the choice of doneFill below reads it. The geometry of the last job stays
  // until MapGeometry brings another.
  Map.rescue = routine == RescueDisketteJob;
  Map.doneFill = routine == WriteDisketteJob || routine == WriteImageFileJob       ? kWritten.fill
                 : routine == CompareDisketteJob || routine == CompareImageFileJob ? kCompared.fill
                 : Map.rescue                                                      ? kReadFirst.fill
                                                                                   : kRead.fill;
  std::fill(Map.fills.begin(), Map.fills.end(), kNotYet.fill);
  Update();
}

void MapGeometry(USHORT cylinders, USHORT perTrack) {
  // The same geometry reported again must not wipe the marks made so far; a different one starts
  // the map afresh.
  if (cylinders == Map.cylinders && perTrack == Map.perTrack) return;
  Map.cylinders = cylinders;
  Map.perTrack = perTrack;
  Map.fills.assign(ULONG{cylinders} * kHeads * perTrack, kNotYet.fill);
  Update();
}

void MapProgress(USHORT cylinder, USHORT total) {
  if (Map.perTrack == 0 || total == 0) return;
  // Colours everything from the start up to the cylinder reached, so skipped reports leave no
  // holes: 10 cylinders at 18 a track are the first 360 sectors.
  Fill(0, ULONG{std::min(cylinder, total)} * SectorsPerCylinder(), Map.doneFill, true);
  Update();
}

void MapSector(USHORT cylinder, USHORT sectorIndex, bool retried) {
  if (Map.perTrack == 0) return;
  // The index counts through both heads of the cylinder: at 18 a track, cylinder 2 and index 20
  // give 2 * 36 + 20 = 92, the third sector under head 1. The mark replaces whatever was there.
  Fill(ULONG{cylinder} * SectorsPerCylinder() + sectorIndex, 1,
       retried ? kRetried.fill : kFailed.fill, false);
  Update();
}

void MapLogicalSector(ULONG sector) {
  Fill(sector, 1, kFailed.fill, false);
  Update();
}

void MapJobEnd(MPARAM endReference) {
  if (Map.perTrack == 0) return;
  // A rescue's own record of each sector replaces the live colours, but only if it covers exactly
  // as many sectors as the map.
  if (Map.rescue && Rescue.imageReady && Rescue.states.size() == Map.fills.size()) {
    Map.fills = RescueFills({Job.Image.begin(), Job.Image.ImageEnd}, Job.Image.SourceBpb, Rescue);
  } else if (endReference == 0) {
    // Progress may stop short of the last sectors, so a job that ended with 0 fills in what is
    // still untouched; after any other end they stay as not yet done.
    Fill(0, static_cast<ULONG>(Map.fills.size()), Map.doneFill, true);
    if (Job.Settings.ExactMode.load(kRelaxed) == 0) MarkFastSkipped();
  }
  Update();
}

std::string DiskMapSummary() {
  std::string summary;
  for (const SectorColour& entry : Legend()) {
    // Colours with no sectors are left out; before the first geometry nothing is counted and the
    // summary says that no job has run.
    const auto count = std::count(Map.fills.begin(), Map.fills.end(), entry.fill);
    if (count == 0) continue;
    summary +=
        (summary.empty() ? "" : ", ") + std::string(entry.meaning) + ": " + std::to_string(count);
  }
  return summary.empty() ? "No job has run yet."
                         : summary + " of " + std::to_string(Map.fills.size()) + " sectors";
}

const char* MapFillOf(ULONG sector) {
  return sector < Map.fills.size() ? Map.fills[sector] : nullptr;
}

std::string DiskMapSvg() {
  return DiskPictureSvg(Map.cylinders, kHeads, Map.perTrack, Map.fills, Legend());
}

bool DiskMapShown() {
  return mapWindow && mapWindow->isVisible();
}

void ToggleDiskMap(HWND window) {
  QWidget* main = WinQueryWidget(window);
  if (!main) return;
  if (!mapWindow) mapWindow = new DiskMapWindow(window, main);
  // Done before the window is shown, so a screen reader finds the current description at once.
  Update();
  if (mapWindow->isVisible()) {
    mapWindow->hide();
    return;
  }
  PlaceBesideMain(mapWindow, main);
  mapWindow->show();
  mapWindow->raise();
  mapWindow->activateWindow();
}

void SaveAsSvg(HWND window) {
  char name[kImageFileNameSize] = "diskmap.svg";
  // A new name is welcome, as when an image is saved.
  filedlg::InstallFileSearches(nullptr, filedlg::WideningFileSearch);
  const USHORT rc = RunFileDialog(window, name, sizeof name, "Save the disk map as SVG");
  // Taken out again straight after the dialog, whatever its result, so that later dialogs do not
  // search this way.
  filedlg::InstallFileSearches(nullptr, nullptr);
  if (rc != NO_ERROR || !MayReplaceFile(window, name)) return;
  // Written beside the target and then renamed over it, so a failed write leaves an existing
  // picture untouched.
  const std::string temporary = std::string(name) + ".part";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << DiskMapSvg();
  // Closing flushes the last data, so the test below also sees an error that comes only then, such
  // as a full disk.
  out.close();
  if (!out || std::rename(temporary.c_str(), name) != 0) {
    std::remove(temporary.c_str());
    const std::string text = std::string("The disk map could not be saved as ") + name + ".";
    WinMessageBox(HWND_DESKTOP, window, text.c_str(), "Disk map", 0, MB_OK | MB_ICONEXCLAMATION);
  }
}
