// The texts the command-line program shows: strings of the program's string table by number,
// and system messages by error number.
#pragma once

#include <string>
#include <vector>

#include "platform/os2types.h"
#include "windowing/pm.h"
#include "windowing/stringids.h"

// String n of the program's string table, or "" when it has none.
const char* ProgramString(USHORT id);
// System message n as one line (the message file's line breaks removed).
std::string SystemMessage(USHORT error);
// The text a message reference names: kind 0 a system message, otherwise a program string.
std::string ReferenceText(MPARAM reference);
// "Track %1 of %2" filled in.
std::string TrackText(unsigned current, unsigned total);
