/*
 * Wraps libudev's netlink monitor so that a caller can wait on fd() and then take events one at a
 * time with Receive(), where a null monitor_ stands for closed throughout.
 */
#include "disk/drivemonitor.h"

#include <libudev.h>

#include <string_view>

DriveMonitor::DriveMonitor() {
  context_ = udev_new();
  if (context_ == nullptr) return;
  monitor_ = udev_monitor_new_from_netlink(context_, "udev");
  if (monitor_ == nullptr) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    // A half-configured monitor is dropped here, so a non-null monitor_ has its filter set and is
    // receiving; the context stays for the destructor.
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

DriveMonitor::~DriveMonitor() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (context_ != nullptr) udev_unref(context_);
}

int DriveMonitor::fd() const {
  return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
}

std::optional<HotplugEvent> DriveMonitor::Receive() {
  if (monitor_ == nullptr) return std::nullopt;
  udev_device* device = udev_monitor_receive_device(monitor_);
  if (device == nullptr) return std::nullopt;
  HotplugEvent event;
  const char* action = udev_device_get_action(device);
  const std::string_view said = action != nullptr ? action : "";
  event.action = said == "add"      ? HotplugEvent::Action::kAdded
                 : said == "remove" ? HotplugEvent::Action::kRemoved
                                    : HotplugEvent::Action::kChanged;
  if (const char* name = udev_device_get_sysname(device)) event.name = name;
  // The strings udev returned belong to the device, so both are used up or copied before this
  // release.
  udev_device_unref(device);
  return event;
}
