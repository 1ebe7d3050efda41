// Drives plugged in and pulled out while a program runs: udev's events for block devices,
// through libudev's monitor (after udev has applied its rules, so the device node is ready).
#pragma once

#include <optional>
#include <string>

struct udev;
struct udev_monitor;

struct HotplugEvent {
  enum class Action { kAdded, kRemoved, kChanged };
  Action action = Action::kChanged;
  std::string name;  // the kernel's name: "sdb", "fd0"
};

class DriveMonitor {
 public:
  // Without udev (no netlink socket, a container) the monitor stays closed.
  DriveMonitor();
  ~DriveMonitor();
  DriveMonitor(const DriveMonitor&) = delete;
  DriveMonitor& operator=(const DriveMonitor&) = delete;

  // The socket to wait on for Receive; -1 when closed.
  int fd() const;
  // The next event waiting, without waiting for one.
  std::optional<HotplugEvent> Receive();

 private:
  udev* context_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};
