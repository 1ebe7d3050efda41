// Any text as a fault plan: it parses or says why, and what parses writes back to a plan that
// parses the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "disk/faultplan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FaultPlan plan;
  std::string error;
  if (!ParseFaultPlan(text, &plan, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  const std::string written = FormatFaultPlan(plan, 80);
  FaultPlan again;
  if (!ParseFaultPlan(written, &again, &error)) std::abort();
  if (FormatFaultPlan(again, 80) != written) std::abort();
  return 0;
}
