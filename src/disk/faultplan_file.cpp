// The fault plan's file beside the image: IMAGE.faults.

#include "disk/faultplan.h"
#include "disk/sidefile.h"

std::string FaultPlanPath(const std::string& image) {
  return image + ".faults";
}

// The plan is reset before the read, so a failed read leaves the defaults and not the caller's old
// contents; a failed parse can leave it partly filled.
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

// Comments count as content and keep the file alive; blank lines alone do not. Tracks are judged
// over the same cylinders as the text, so marks beyond the medium do not keep it either.
bool SaveFaultPlan(const std::string& image, const FaultPlan& plan, int cylinders,
                   std::string* error) {
  const std::string path = FaultPlanPath(image);
  const std::string text = FormatFaultPlan(plan, cylinders);
  bool meaningful = false;
  for (const std::string& line : plan.otherLines) {
    meaningful = meaningful || line.find_first_not_of(" \t\r") != std::string::npos;
  }
  const bool keep = meaningful || plan.AnyUnformatted(cylinders);
  return SaveSideFile(path, keep ? text : std::string(), error);
}
