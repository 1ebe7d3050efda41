// trelvan-cli rescue DRIVE FILE: everything that can be read off a failing diskette, with a
// report of what each file lost, the map of sector states and a picture of the disk.
#include <cstdio>
#include <ctime>

#include "cli/commands.h"
#include "cli/report.h"
#include "cli/rescuereport.h"
#include "cli/savefile.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"
#include "engine/jobs/rescue.h"
#include "engine/jobs/rescuemap.h"

#ifndef TRELVAN_VERSION
#define TRELVAN_VERSION "0"
#endif

namespace {

// The image and the states of an earlier rescue, from its map and its image file. False with
// the reason when they cannot be used; nothing is changed then.
bool ContinueFromMap(const std::string& mapPath, const std::string& imagePath, std::string* why) {
  std::string text, image;
  if (!ReadWholeFile(mapPath, &text)) return *why = mapPath + ": cannot be read", false;
  if (!ReadWholeFile(imagePath, &image))
    return *why =
               "the map " + mapPath + " belongs to an image, but " + imagePath + " cannot be read",
           false;
  if (!MediumName(ULONG(image.size() / 1024))[0] || image.size() % 1024 != 0)
    return *why = imagePath + ": not a raw image of a 360K, 720K, 1.2M or 1.44M diskette", false;
  std::vector<RescueState> states;
  USHORT pass = 0;
  std::string error;
  if (!ParseRescueMap(text, ULONG(image.size()), &states, &pass, &error))
    return *why = mapPath + ": " + error, false;
  DosFreeBlock(&Job.Image.ImageBuffer);
  if (DosAllocBlock(ULONG(image.size()), &Job.Image.ImageBuffer) != NO_ERROR)
    return *why = "not enough memory", false;
  std::copy(image.begin(), image.end(), Job.Image.ImageBuffer.data.get());
  Job.Image.ImageSize = Job.Image.ImageEnd = ULONG(image.size());
  Rescue.states = std::move(states);
  Rescue.readOnPass.assign(Rescue.states.size(), 0);
  Rescue.passesRun = pass;
  Rescue.keepImage = true;
  return true;
}

std::string MapComment(const Options& o, bool finished) {
  char when[64] = "";
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::string comment = "# Mapfile. Created by trelvan-cli " TRELVAN_VERSION "\n";
  comment += "# Command line: trelvan-cli rescue " + o.operands[0] + " " + o.operands[1] +
             " --map " + o.map + "\n";
  comment += std::string("# Current time: ") + when + "\n";
  if (finished) comment += "# Finished\n";
  return comment;
}

// Image, map and picture of what the rescue holds; the first failure's message, else "".
std::string SaveResults(const Options& o, char status) {
  const std::span<const BYTE> image = ImageBytes();
  std::string failed;
  auto save = [&](const std::string& path, USHORT rc) {
    if (rc != NO_ERROR && failed.empty())
      failed = path + ": " + ReferenceText(MessageRef(KIND_SYSTEM, rc));
  };
  save(o.operands[1], SaveFileWhole(o.operands[1], image));
  if (!o.map.empty())
    save(o.map, SaveTextWhole(o.map, FormatRescueMap(Rescue.states, Rescue.passesRun, status,
                                                     MapComment(o, status == '+'))));
  if (!o.picture.empty())
    save(o.picture, SaveTextWhole(o.picture, RescuePicture(image, Job.Image.SourceBpb, Rescue)));
  return failed;
}

bool AskForSecondDrive(Session& session, const std::string& drive) {
  if (session.options().yes) return true;
  return AskForDiskette(session, "the same diskette (or another copy of it)", drive);
}

int Print(Session& session, int status, const RescueSummary* summary) {
  const Options& o = session.options();
  if (o.json) {
    JsonWriter json;
    json.BeginObject().Key("command").String("rescue").Key("status").Number(status);
    if (status != kExitDone && status != kExitIncomplete) {
      FailureToJson(json, session, status);
    } else {
      FailureToJson(json, session, kExitDone);
    }
    if (summary) RescueSummaryToJson(json, *summary);
    json.EndObject();
    PrintJson(json);
    return status;
  }
  if (summary)
    for (const auto& line : RescueReportLines(*summary)) std::printf("%s\n", line.c_str());
  return status;
}

}  // namespace

int RunRescue(Session& session) {
  const Options& o = session.options();
  const std::string drive = DriveOf(o.operands[0]);
  ResetRescue();
  Rescue.passes = static_cast<USHORT>(o.passes.value_or(3));
  Rescue.freeToo = o.freeToo;
  if (!o.map.empty() && FileExists(o.map)) {
    std::string why;
    if (!ContinueFromMap(o.map, o.operands[1], &why))
      return Print(session, session.Report(why, kExitFailed), nullptr);
    if (!o.quiet) session.console().Say("Continuing the rescue recorded in " + o.map + ".");
  }
  const bool continued = Rescue.keepImage;
  JobOutcome outcome = session.RescueDiskette(drive);
  if (Rescue.mediumDiffers)
    return Print(session,
                 session.Report("the diskette in " + drive + " is another medium than " +
                                    (continued ? o.operands[1] : "the first one read"),
                                kExitFailed),
                 nullptr);
  const auto missing = [] {
    return MissingThatMatter(ImageBytes(), Job.Image.SourceBpb, Rescue.states);
  };
  if (outcome.ok() && !o.also.empty() && missing() > 0) {
    if (!AskForSecondDrive(session, o.also)) {
      outcome.stoppedByUser = true;
    } else {
      Rescue.keepImage = true;
      outcome = session.RescueDiskette(o.also);
      if (Rescue.mediumDiffers) {
        session.Report("the diskette in " + o.also + " is another medium; nothing taken from it",
                       kExitFailed);
        outcome = JobOutcome{};
      }
    }
  }
  int status = session.Finish(outcome, "rescue");
  if (!Rescue.imageReady) return Print(session, status, nullptr);
  const char mapStatus = outcome.ok() ? '+' : Rescue.passesRun <= 1 ? '?' : '-';
  if (const std::string failed = SaveResults(o, mapStatus); !failed.empty())
    status = session.Report(failed, kExitFailed);
  const RescueSummary summary = SummariseRescue(ImageBytes(), Job.Image.SourceBpb, Rescue);
  if (status == kExitDone && !summary.complete()) status = kExitIncomplete;
  return Print(session, status, &summary);
}
