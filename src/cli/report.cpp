/*
 * Ends a command in one of two forms. Result, given the exit status, either builds one JSON object
 * from the session's message, device problems and sector notes and prints it, or writes the notes
 * as text through the console. The JSON helpers add members to an object their caller has already
 * opened, and the caller closes it before PrintJson.
 */
#include "cli/report.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/streams.h"
#include "engine/jobrecord.h"

// A view into the job's buffer, not a copy: it must be taken again after that buffer is freed or
// replaced.
std::span<const BYTE> ImageBytes() {
  return {Job.Image.begin(), Job.Image.ImageEnd};
}

namespace {

// JSON in ASCII alone: every other character as its \u escape, which means the same to a
// reader and goes through a locale's character set unchanged. The writer's text is UTF-8.
std::string JsonInAscii(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      out += text[at++];
      continue;
    }
    // The lead byte gives the length, and 0x7F >> length keeps its payload bits. For E2 82 AC the
    // length is 3 and the mask 0x0F, so code goes 0x2, 0x82, 0x20AC.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    unsigned long code = lead & (0x7F >> length);
    for (size_t i = 1; i < length && at + i < text.size(); ++i)
      code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    char escaped[32];
    if (code >= 0x10000) {
      code -= 0x10000;
      std::snprintf(escaped, sizeof escaped, "\\u%04lx\\u%04lx", 0xD800 + (code >> 10),
                    0xDC00 + (code & 0x3FF));
    } else {
      std::snprintf(escaped, sizeof escaped, "\\u%04lx", code);
    }
    out += escaped;
  }
  return out;
}

}  // namespace

void PrintJson(const JsonWriter& json) {
  const std::string& text = json.text();
  // The temporary from JsonInAscii lives until printf returns, so its c_str() stays valid for the
  // call.
  std::printf("%s\n", CharsetIsUtf8() ? text.c_str() : JsonInAscii(text).c_str());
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
  // Rescue passes kExitDone for an incomplete result too, which leaves out the message but keeps
  // the problems.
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
  // An empty line means go on; only a lone q or Q stops.
  return line != "q" && line != "Q";
}
