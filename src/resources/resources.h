// The program's resources: its string table, dialog templates 1, 2, 4 and 116, and its icon.
#pragma once

#include "windowing/pmtypes.h"

// Dialog ids.
enum : USHORT {
  DLG_MAIN = 1,
  DLG_ABOUT = 2,
  DLG_OPTIONS = 4,
  DLG_FILE = 116,
};

const ResourceTable& TrelvanResources();
