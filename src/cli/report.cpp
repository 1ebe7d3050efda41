#include "cli/report.h"

#include <cstdio>

#include "cli/commands.h"
#include "engine/jobrecord.h"

std::span<const BYTE> ImageBytes() {
  return {Job.Image.begin(), Job.Image.ImageEnd};
}

void PrintJson(const JsonWriter& json) {
  std::printf("%s\n", json.text().c_str());
}

void NotesToJson(JsonWriter& json, const std::vector<ReportedSector>& notes) {
  json.Key("sectors").BeginArray();
  for (const auto& n : notes) {
    json.BeginObject()
        .Key("cylinder")
        .Number(n.cylinder)
        .Key("head")
        .Number(n.head)
        .Key("sector")
        .Number(n.sector)
        .Key("belongs_to")
        .String(n.owner)
        .Key("done")
        .String(n.action)
        .EndObject();
  }
  json.EndArray();
}

void PrintNotes(Session& session) {
  if (session.notes().empty()) return;
  session.console().Say("Sectors not transferred as read or written:");
  for (const auto& n : session.notes()) {
    char line[512];
    std::snprintf(line, sizeof line, "  cylinder %u, head %u, sector %u: %s - %s", n.cylinder,
                  n.head, n.sector, n.owner.c_str(), n.action.c_str());
    session.console().Say(line);
  }
}

int Result(Session& session, const char* command, int status) {
  if (session.options().json) {
    JsonWriter json;
    json.BeginObject().Key("command").String(command).Key("status").Number(status);
    if (status != kExitDone) json.Key("message").String(session.message());
    NotesToJson(json, session.notes());
    json.EndObject();
    PrintJson(json);
  } else {
    PrintNotes(session);
  }
  return status;
}

bool AskForDiskette(Session& session, const std::string& what, const std::string& drive) {
  std::string line;
  if (!session.console().ReadLine(
          "Insert " + what + " in " + drive + " and press Enter (q to stop): ", &line))
    return false;
  return line != "q" && line != "Q";
}
