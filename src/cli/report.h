// What the commands share: the image as bytes, the end of a command in text or JSON, the
// prompt for the next diskette, the names of the media.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/session.h"

std::span<const BYTE> ImageBytes();
void PrintJson(const JsonWriter& json);
// The sector report as the "sectors" member of a JSON object.
void NotesToJson(JsonWriter& json, const std::vector<ReportedSector>& notes);
// The sector report on standard error.
void PrintNotes(Session& session);
// Ends a command: the JSON result or the sector report; returns status.
// The message of a failed status (any but done) and the device problems the jobs met.
void FailureToJson(JsonWriter& json, Session& session, int status);
int Result(Session& session, const char* command, int status);
// Asks for a diskette change; false when the user stops (q, or the end of input).
bool AskForDiskette(Session& session, const std::string& what, const std::string& drive);
