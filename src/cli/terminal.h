// Text from outside (file and member names, volume labels, messages that quote them) as it may
// go to a terminal: a control character would retitle, clear or forge lines of it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Control characters (C0, DEL, C1) as \xHH (\n, \r, \t as such); a byte that is no UTF-8 as
// \xHH; a backslash stays one. Printable UTF-8 is kept.
std::string TerminalText(std::string_view text);
// One line of TerminalText(text) and a newline.
void PrintLine(std::FILE* out, std::string_view text);
