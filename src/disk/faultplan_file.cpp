// The fault plan's file beside the image: IMAGE.faults.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "disk/faultplan.h"
#include "disk/sidefile.h"
#include "platform/replace.h"

std::string FaultPlanPath(const std::string& image) {
  return image + ".faults";
}

bool LoadFaultPlan(const std::string& image, FaultPlan* plan, std::string* error) {
  *plan = FaultPlan{};
  const std::string path = FaultPlanPath(image);
  std::string text;
  if (!ReadSideFile(path, &text, error)) return false;
  std::string why;
  if (!ParseFaultPlan(text, plan, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

bool SaveFaultPlan(const std::string& image, const FaultPlan& plan, int cylinders,
                   std::string* error) {
  const std::string path = FaultPlanPath(image);
  const std::string text = FormatFaultPlan(plan, cylinders);
  bool meaningful = false;
  for (const std::string& line : plan.otherLines) {
    meaningful = meaningful || line.find_first_not_of(" \t\r") != std::string::npos;
  }
  if (!meaningful && !plan.AnyUnformatted(cylinders)) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (const int failure = ReplaceFileWith(path, text)) {
    *error = path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}
