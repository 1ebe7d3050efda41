// The commands of trelvan-cli, each a short sequence of engine jobs.
#pragma once

#include "cli/session.h"

int RunRead(Session& session);
int RunWrite(Session& session);  // write and copy
int RunCompare(Session& session);
int RunInfo(Session& session);
int RunConvert(Session& session);
int RunRescue(Session& session);
int RunArchive(Session& session);
// archive A: B: DIR, a process a drive (archive_pair.cpp).
int RunArchivePair(Session& session);
// The box's last word, one drive or two: how many diskettes DIR got, and the JSON result.
void SayEndOfBox(Session& session, const std::string& dir, long long saved, int status);

// The name of a medium by its size, "1.44M"; "" for a size of no layout the engine takes.
