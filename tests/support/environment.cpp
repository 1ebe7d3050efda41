/*
 * Saves three variables and unsets them on construction, then writes them back on destruction.
 */
#include "support/environment.h"

#include <cstdlib>

DriveEnvironment::DriveEnvironment(const std::string& configHome) {
  for (const char* name : {"TRELVAN_DRIVE_A", "TRELVAN_DRIVE_B", "XDG_CONFIG_HOME"}) {
    const char* value = std::getenv(name);
    // nullopt keeps an unset variable apart from an empty one, so the destructor unsets it again.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
}

DriveEnvironment::~DriveEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}
