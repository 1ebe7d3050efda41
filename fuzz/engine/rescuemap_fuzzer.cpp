// Any text as a rescue map of a 360K medium: it parses or says on which line it does not, and
// what parses is written back to a map that parses to the same sector states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/jobs/rescuemap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr ULONG kMedium = 368640;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<RescueState> states;
  USHORT pass = 0;
  std::string error;
  if (!ParseRescueMap(text, kMedium, &states, &pass, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  if (states.size() != kMedium / 512) std::abort();
  const std::string written = FormatRescueMap(states, pass, '+', "# again\n");
  std::vector<RescueState> again;
  USHORT passAgain = 0;
  if (!ParseRescueMap(written, kMedium, &again, &passAgain, &error)) std::abort();
  if (again != states || passAgain != pass) std::abort();
  return 0;
}
