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

void FailureToJson(JsonWriter& json, Session& session, int status) {
  if (status != kExitDone) json.Key("message").String(session.message());
  if (session.problems().empty()) return;
  json.Key("problems").BeginArray();
  for (const std::string& problem : session.problems()) json.String(problem);
  json.EndArray();
}

int Result(Session& session, const char* command, int status) {
  if (session.options().json) {
    JsonWriter json;
    json.BeginObject().Key("command").String(command).Key("status").Number(status);
    FailureToJson(json, session, status);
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

const char* MediumName(ULONG sizeKb) {
  switch (sizeKb) {
    case 160:
      return "160K";
    case 180:
      return "180K";
    case 320:
      return "320K";
    case 360:
      return "360K";
    case 720:
      return "720K";
    case 1200:
      return "1.2M";
    case 1440:
      return "1.44M";
    case 1680:
      return "1.68M";
  }
  return "";
}
