// The string table. The texts are the program's own, kept exactly as the program has always
// shown them.
#include <array>

#include "resources/resources.h"
#include "windowing/stringids.h"

namespace {

// Pairs each string id with its text; TrelvanStrings gives the whole table to TrelvanResources,
// which puts it beside the dialogs and the icon. Several entries are pieces of a longer message,
// hence spaces at their ends, as in "Drive ", or at their start, as in " Cyl.". The placeholders
// run on across such pieces: the diskette's name is %1 and the volume ID is %2:%3, so the latter
// must not be renumbered from %1. Where a text is split over source lines the literals join
// without a gap, so the space between words has to stand inside the quotes.
constexpr std::array kStrings = {
    StringResource{STR_NOTE_CAPTION, "File Open - Note"},
    StringResource{STR_DRIVE_CAPTION, "Dialog error"},
    StringResource{STR_DRIVE_PREFIX, "Drive "},
    StringResource{STR_COMPARE_BUTTON, "~Compare"},
    StringResource{STR_INCOMPATIBLE_DRIVE, "Incompatible drive type"},
    StringResource{STR_DISK_NOT_USABLE, "Disk not usable"},
    StringResource{STR_DISKETTES_DIFFERENT, "Diskettes are different !"},
    StringResource{STR_READ_ERROR_UNUSED, "Diskette read error. Cluster is unused."},
    StringResource{STR_READ_ERROR_IN_FILE, "Diskette read error. Cluster belongs to file."},
    StringResource{STR_WRITE_ERROR_UNUSED,
                   "Diskette write error. Cluster is unused. 'Ignore' marks Cluster BAD."},
    StringResource{STR_WRITE_ERROR_IN_FILE,
                   "Diskette write error. Cluster belongs to file. 'Ignore' marks Cluster BAD. "
                   "Use CHKDSK afterwards !"},
    StringResource{STR_CANNOT_USE_BAD_SECTORS,
                   "Unusable sector(s) on target diskette. Cluster will be needed for a file. "
                   "Continue nevertheless?"},
    StringResource{STR_NOT_AN_IMAGE, "Selected file doesn't contain a disk image !"},
    StringResource{STR_OVERWRITE_NAMED,
                   "Diskette is formatted and contains possibly data. It has the name %1. "},
    StringResource{STR_OVERWRITE_UNNAMED,
                   "Diskette is formatted und contains possibly data. It has no name. "},
    StringResource{STR_VOLUME_ID, "The volume ID is %2:%3. "},
    StringResource{STR_OVERWRITE_CONTINUE,
                   "Trelvan destroys the previous data. Continue nevertheless?"},
    StringResource{STR_TITLE_COPY, "Copy diskettes"},
    StringResource{STR_TITLE_COMPARE, "Compare disketten"},
    StringResource{STR_SAVE_POSITION, "Save position"},
    StringResource{STR_OPTIONS, "Options..."},
    StringResource{STR_LAST_ACTION, "Last Action: "},
    StringResource{STR_ACTION_NONE, "None"},
    StringResource{STR_READ, "Read"},
    StringResource{STR_WRITE, "Write"},
    StringResource{STR_COMPARE, "Compare"},
    StringResource{STR_COPY, "Copy"},
    StringResource{STR_TRACK_OF, "Track %1 of %2"},
    StringResource{STR_FORMATTING, "Formatting"},
    StringResource{STR_READING, "Reading"},
    StringResource{STR_WRITING, "Writing"},
    StringResource{STR_COMPARING, "Comparing"},
    StringResource{STR_COPYING, "Copying"},
    StringResource{STR_CYLINDERS, " Cyl."},
    StringResource{STR_SECTORS, " Sect."},
    StringResource{STR_RESCUE_OFFER,
                   "Some sectors of this diskette could not be read. Rescue it? Every track is "
                   "read again without stopping, and the sectors of the system area and of files "
                   "that fail are tried again several times."},
    StringResource{STR_RESCUE_COMPLETE,
                   "Rescue finished. Every sector of the system area and of the files was read."},
    StringResource{STR_RESCUE_INCOMPLETE,
                   "Rescue finished. %1 sector(s) of the system area or of files could not be "
                   "read; the image holds 0xF6 there."},
    StringResource{STR_QUIT_DURING_JOB, "A job is running. Stop it and quit?"},
    StringResource{STR_RESCUE_TITLE, "Rescue"},
    StringResource{STR_REPLACE_FILE, "The file %1 already exists. Replace it?"},
    StringResource{STR_FILE_DIALOG_READ_TITLE, "Read an image file"},
    StringResource{STR_FILE_DIALOG_WRITE_TITLE, "Write or compare an image file"},
};

}  // namespace

// Stands outside the unnamed namespace because dialogs.cpp declares it and links to it, while the
// array itself stays private to this source. The caller gets a view and owns nothing; the array
// has static storage, so the view remains valid after the return.
std::span<const StringResource> TrelvanStrings() {
  // The array converts to a span of its address and length. The length is deduced from the
  // initializer, so a new entry needs no count to be changed here or in the array's type.
  return kStrings;
}
