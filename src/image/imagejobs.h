// The jobs that move the diskette image between memory and a file. Each takes no arguments: it
// works on the shared Job record (ImageFileName, ImageMode, StopRequested, the image), posts
// UM_GEOMETRY, UM_PROGRESS and (loading only) UM_STATUS 3 to Job.MainWindow, and ends with one
// end report. They run on the job thread, or directly on a test's thread.
#pragma once

// Loads ImageFileName into a new image. The previous image is released once the file is known
// to be an image; a load that fails after that leaves no image at all.
void ReadImageFileJob();
// Saves the image to ImageFileName in the format ImageMode names. The old file is replaced only
// by a complete, flushed copy.
void WriteImageFileJob();
// Compares the image with ImageFileName; the image takes over the file's boot sector bytes
// 0 to 42, which never count as a difference.
void CompareImageFileJob();
