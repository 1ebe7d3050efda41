// Device problems the user must read to put things right: a node they may not open, a file that
// is no diskette image, a plan beside the image that is not understood. The disk layer sits below
// the program's windows, so it only keeps them: while a job runs the engine gathers them for the
// job's end, where both front ends show them; otherwise (trelvan-vdisk, a query with no job)
// they go to standard error.
#pragma once

#include <string>
#include <vector>

// The program whose name begins the lines on standard error ("trelvan" unless told); set once
// at start, before any thread.
void SetProblemTeller(const char* programName);

// Said once per text: once per job while kept, once per process on standard error, so that a
// job's repeated opens do not repeat it.
void TellDeviceProblem(const std::string& text);

// From now on (keep) the problems are kept for TakeDeviceProblems, each text once until the
// next KeepDeviceProblems(true); otherwise they go to standard error. Either way what is kept
// so far is dropped.
void KeepDeviceProblems(bool keep);

// The problems kept since the last take, in the order they were told.
std::vector<std::string> TakeDeviceProblems();
