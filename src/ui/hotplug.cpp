// Drives plugged in or pulled out while the window runs. udev's events come in through a socket
// notifier; each one makes the window look at the machine's drives again: a new drive takes the
// next free letter and its choice is enabled, a drive gone while idle leaves its letter. A job
// keeps its drive to the end (the job meets the missing drive as it always did); the change is
// made when the window is idle again.
#include <QSocketNotifier>
#include <memory>

#include "disk/drivemonitor.h"
#include "disk/services.h"
#include "ui/ui.h"

namespace {

DetectionRoots WatchedRoots;
bool ChangePending = false;
std::unique_ptr<DriveMonitor> Monitor;
std::unique_ptr<QSocketNotifier> Notifier;

void LookAgain(HWND window) {
  ChangePending = false;
  DriveMap map = InstalledDrives();
  const bool dropped = DropVanishedDrives(&map, WatchedRoots);
  const bool added = AddDetectedDrives(&map, WatchedRoots);
  if (!dropped && !added) return;
  InstallDrives(map);
  CountInstalledDrives();
  EnableDriveChoice(window, true);
}

}  // namespace

void WatchDrives(HWND window, const DetectionRoots& roots) {
  WatchedRoots = roots;
  ChangePending = false;
  if (!roots.enabled || roots.sysfs != "/sys") return;
  Monitor = std::make_unique<DriveMonitor>();
  if (Monitor->fd() < 0) {
    Monitor.reset();
    return;
  }
  Notifier = std::make_unique<QSocketNotifier>(Monitor->fd(), QSocketNotifier::Read);
  QObject::connect(Notifier.get(), &QSocketNotifier::activated, [window] {
    while (const std::optional<HotplugEvent> event = Monitor->Receive())
      OnDriveEvent(window, *event);
  });
}

void StopWatchingDrives() {
  Notifier.reset();
  Monitor.reset();
}

void OnDriveEvent(HWND window, const HotplugEvent& event) {
  if (event.action == HotplugEvent::Action::kChanged) return;
  if (MainState.JobRunning) {
    ChangePending = true;
    return;
  }
  LookAgain(window);
}

void ApplyPendingDriveChanges(HWND window) {
  if (ChangePending) LookAgain(window);
}
