// The image jobs' view of the file they were given: the file itself, or, for an archive or an
// archival diskette format, the memory file its decoder filled. Also what an unusable file is.
#pragma once

#include <memory>
#include <string>

#include "image/archival.h"

struct LoadSource {
  HFILE file = 0;                        // what the job reads from
  std::unique_ptr<DecodedFile> decoded;  // null for a plain image file
};

// Opens name with the job's own opener; an archival file is decoded and its memory file opened
// the same way instead. On failure nothing is left open.
using ImageOpener = USHORT (*)(const std::string& name, HFILE* file);
JobEnd OpenLoadSource(const std::string& name, ImageOpener open, LoadSource* source);
void CloseLoadSource(LoadSource* source);

// After the image is in memory: the decoded geometry must be the image's own, and every sector
// the file lacked is judged as an unreadable sector of a diskette read (its cluster's state,
// the Abort/Retry/Ignore question, the notes).
JobEnd SettleDecodedSectors(const LoadSource& source);

// What the file is, for a load or compare that ended with "not an image"; kept for the front
// end (SetImageVerdict).
void NoteWhatTheFileIs(const LoadSource& source);
