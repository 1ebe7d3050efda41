// Standard output and standard error as the shell expects them of a command-line program: in
// the character set of the user's locale, and an output error never taken for success.
#pragma once

#include <span>
#include <string>

// Takes the user's locale (numbers stay as C writes them). When its character set is not
// UTF-8, standard output and standard error are put behind a conversion from the program's
// UTF-8 texts that transliterates what the set cannot show. A closed pipe becomes an error of
// the write (EPIPE), not a silent end. Call first in main, before any thread and any output.
void SetUpStandardStreams();
// True when texts go out as the program holds them (UTF-8).
bool CharsetIsUtf8();

// Flushes standard output; false with *why when something written to it was lost (a full
// disk, a closed pipe).
bool FlushStandardOutput(std::string* why);
// Writes bytes to standard output as they are (an image, past any conversion), after the text
// written so far; 0 or errno.
int WriteBytesToStandardOutput(std::span<const unsigned char> bytes);
