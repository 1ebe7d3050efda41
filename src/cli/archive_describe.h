// What the catalogs say of the diskette just read: its image line and a line for every file
// and directory, from the image and the rescue's record of which sectors were read.
#pragma once

#include <string>
#include <vector>

#include "cli/catalog_records.h"

// Fills everything of *image but number, image, captured, drive, seconds and duplicateOf.
void DescribeImage(ImageRecord* image, std::vector<FileRecord>* files);
