// The environment a test of the drive map runs in: the drive variables cleared and the
// configuration folder the test's own, put back as they were at the end of its scope.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

class DriveEnvironment {
 public:
  explicit DriveEnvironment(const std::string& configHome);
  ~DriveEnvironment();
  DriveEnvironment(const DriveEnvironment&) = delete;
  DriveEnvironment& operator=(const DriveEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
