// The ids of the program's string table, in one list: the table (src/resources) is keyed by
// them and every layer that loads a string or ends a job with one names it from here. Here,
// at the windowing layer, since the engine posts them and the string table sits beside it.
#pragma once

#include "platform/os2types.h"

enum : USHORT {
  STR_NOTE_CAPTION = 10,
  STR_DRIVE_CAPTION = 11,
  STR_DRIVE_PREFIX = 12,
  STR_COMPARE_BUTTON = 16,
  STR_INCOMPATIBLE_DRIVE = 22,
  STR_DISK_NOT_USABLE = 23,
  STR_DISKETTES_DIFFERENT = 24,
  STR_READ_ERROR_UNUSED = 25,
  STR_READ_ERROR_IN_FILE = 26,
  STR_WRITE_ERROR_UNUSED = 27,
  STR_WRITE_ERROR_IN_FILE = 28,
  STR_CANNOT_USE_BAD_SECTORS = 29,
  STR_NOT_AN_IMAGE = 30,
  STR_OVERWRITE_NAMED = 31,
  STR_OVERWRITE_UNNAMED = 32,
  STR_VOLUME_ID = 33,
  STR_OVERWRITE_CONTINUE = 34,
  STR_TITLE_COPY = 36,
  STR_TITLE_COMPARE = 37,
  STR_SAVE_POSITION = 38,
  STR_OPTIONS = 39,
  STR_LAST_ACTION = 40,
  // 41 to 45 name the last action; the action codes of the job record are these ids.
  STR_ACTION_NONE = 41,
  STR_READ = 42,
  STR_WRITE = 43,
  STR_COMPARE = 44,
  STR_COPY = 45,
  STR_TRACK_OF = 50,
  // 51 to 55: what a job is doing, the action code plus 10.
  STR_FORMATTING = 51,
  STR_READING = 52,
  STR_WRITING = 53,
  STR_COMPARING = 54,
  STR_COPYING = 55,
  STR_CYLINDERS = 60,
  STR_SECTORS = 61,
  STR_RESCUE_OFFER = 70,
  STR_RESCUE_COMPLETE = 71,
  STR_RESCUE_INCOMPLETE = 72,
  STR_QUIT_DURING_JOB = 73,
  STR_RESCUE_TITLE = 74,
  STR_REPLACE_FILE = 75,
  STR_FILE_DIALOG_READ_TITLE = 162,
  STR_FILE_DIALOG_WRITE_TITLE = 163,
};
