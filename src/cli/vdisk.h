// Virtual diskettes: make them, look at them, give them faults. The trelvan-vdisk program, and
// what `trelvan-cli vdisk` hands its arguments to.
#pragma once

#include <string>

// argv[0] is the program's name (its first word begins the messages), argv[1] the command. Exit
// codes: 0 done, 1 failed, 2 usage.
int VdiskMain(int argc, char** argv);

// The demo drives in folder: a.img, a diskette with a few files, and b.img, a blank unformatted
// one. Only what is missing is made; false with *error when that fails.
bool PrepareDemoDrives(const std::string& folder, std::string* error);
