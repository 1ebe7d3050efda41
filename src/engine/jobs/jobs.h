// The diskette jobs. Each is a thread routine without arguments that reads the job record,
// posts its progress and questions to MainWindow and ends with exactly one end report. The
// front ends call PrepareJobStart(), set DriveName, then start one with DosCreateThread.
#pragma once

#include "engine/jobrecord.h"
#include "windowing/stringids.h"

// Reads the diskette in DriveName into a new image.
void ReadDisketteJob();
// Writes the image to the diskette in DriveName, formatting and converting where needed.
void WriteDisketteJob();
// Compares the diskette in DriveName with the image as the write job would lay it out.
void CompareDisketteJob();

// The second threads: moving tracks between the track slots and the image for the read and
// write jobs, and comparing tracks with the image for the compare job.
void CopyThread();
void CompareThread();
