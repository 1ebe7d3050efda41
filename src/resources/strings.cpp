// The string table. The texts are the program's own, kept exactly as the program has always
// shown them.
#include <array>

#include "resources/resources.h"

namespace {

constexpr std::array kStrings = {
    StringResource{10, "File Open - Note"},
    StringResource{11, "Dialog error"},
    StringResource{12, "Drive "},
    StringResource{16, "~Compare"},
    StringResource{22, "Incompatible drive type"},
    StringResource{23, "Disk not usable"},
    StringResource{24, "Diskettes are different !"},
    StringResource{25, "Diskette read error. Cluster is unused."},
    StringResource{26, "Diskette read error. Cluster belongs to file."},
    StringResource{27, "Diskette write error. Cluster is unused. 'Ignore' marks Cluster BAD."},
    StringResource{28,
                   "Diskette write error. Cluster belongs to file. 'Ignore' marks Cluster BAD. "
                   "Use CHKDSK afterwards !"},
    StringResource{29,
                   "Unusable sector(s) on target diskette. Cluster will be needed for a file. "
                   "Continue nevertheless?"},
    StringResource{30, "Selected file doesn't contain a disk image !"},
    StringResource{31, "Diskette is formatted and contains possibly data. It has the name %1. "},
    StringResource{32, "Diskette is formatted und contains possibly data. It has no name. "},
    StringResource{33, "The volume ID is %2:%3. "},
    StringResource{34, "Trelvan destroys the previous data. Continue nevertheless?"},
    StringResource{36, "Copy diskettes"},
    StringResource{37, "Compare disketten"},
    StringResource{38, "Save position"},
    StringResource{39, "Options..."},
    StringResource{40, "Last Action: "},
    StringResource{41, "None"},
    StringResource{42, "Read"},
    StringResource{43, "Write"},
    StringResource{44, "Compare"},
    StringResource{45, "Copy"},
    StringResource{50, "Track %1 of %2"},
    StringResource{51, "Formatting"},
    StringResource{52, "Reading"},
    StringResource{53, "Writing"},
    StringResource{54, "Comparing"},
    StringResource{55, "Copying"},
    StringResource{60, " Cyl."},
    StringResource{61, " Sect."},
    StringResource{70,
                   "Some sectors of this diskette could not be read. Rescue it? Every track is "
                   "read again without stopping, and the sectors of the system area and of files "
                   "that fail are tried again several times."},
    StringResource{71,
                   "Rescue finished. Every sector of the system area and of the files was read."},
    StringResource{72,
                   "Rescue finished. %1 sector(s) of the system area or of files could not be "
                   "read; the image holds 0xF6 there."},
    StringResource{73, "A job is running. Stop it and quit?"},
    StringResource{74, "Rescue"},
    StringResource{75, "The file %1 already exists. Replace it?"},
    StringResource{162, "Read an image file"},
    StringResource{163, "Write or compare an image file"},
};

}  // namespace

std::span<const StringResource> TrelvanStrings() {
  return kStrings;
}
