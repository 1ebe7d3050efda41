// Writing a whole buffer to a POSIX descriptor: write() may put down less than asked, and a
// signal may cut it short before anything is written.
#pragma once

#include <cstddef>

// false when the descriptor takes no more (a full disk, a closed pipe, an error).
bool WriteAll(int fd, const void* data, std::size_t length);
