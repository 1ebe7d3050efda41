// Text that DOS stored on a diskette (volume labels, 8.3 names) is in the OEM code page of the
// machine that wrote it. These turn it into UTF-8 for the terminal, JSON and the window.
#pragma once

#include <string>
#include <string_view>

#include "platform/os2types.h"

inline constexpr USHORT kDefaultDosCodePage = 437;

// Chooses the code page that DosToUtf8 decodes with (process-wide). Returns
// ERROR_INVALID_PARAMETER, keeping the current one, when the system cannot convert from it.
USHORT DosSetCodePage(USHORT codePage);
USHORT DosQueryCodePage();

// ASCII stays as it is; every other byte is decoded by the code page, and a byte it does not
// define becomes U+FFFD.
std::string DosToUtf8(std::string_view text);
std::string DosToUtf8(std::string_view text, USHORT codePage);
