// Date and time from the local clock, and the process-wide verify switch.
#include <time.h>

#include "platform/dos.h"

namespace {
// Shared by all threads and only ever 0 or 1, since DosSetVerify refuses larger values. Relaxed
// order is enough because no other data depends on it.
std::atomic<USHORT> verifySwitch{0};
}

USHORT DosGetDateTime(DATETIME* dateTime) {
  DosGate();
  if (dateTime == nullptr) return ERROR_INVALID_PARAMETER;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) return ERROR_GEN_FAILURE;
  dateTime->hours = static_cast<BYTE>(local.tm_hour);
  dateTime->minutes = static_cast<BYTE>(local.tm_min);
  // A leap second can arrive as 60, so it is held at 59.
  dateTime->seconds = static_cast<BYTE>(local.tm_sec > 59 ? 59 : local.tm_sec);
  dateTime->hundredths = static_cast<BYTE>(now.tv_nsec / 10'000'000);
  dateTime->day = static_cast<BYTE>(local.tm_mday);
  dateTime->month = static_cast<BYTE>(local.tm_mon + 1);
  dateTime->year = static_cast<USHORT>(local.tm_year + 1900);
  // tm_gmtoff counts seconds east of UTC, while this field gets minutes west: two hours east is
  // 7200, stored as -120.
  dateTime->timezone = static_cast<SHORT>(-local.tm_gmtoff / 60);
  dateTime->weekday = static_cast<BYTE>(local.tm_wday);
  return NO_ERROR;
}

USHORT DosQVerify(USHORT* verify) {
  DosGate();
  if (verify == nullptr) return ERROR_INVALID_PARAMETER;
  *verify = verifySwitch.load(std::memory_order_relaxed);
  return NO_ERROR;
}

USHORT DosSetVerify(USHORT verify) {
  DosGate();
  if (verify > 1) return ERROR_INVALID_PARAMETER;
  verifySwitch.store(verify, std::memory_order_relaxed);
  return NO_ERROR;
}
