// trelvan-cli rescue DRIVE FILE: everything that can be read off a failing diskette, with a
// report of what each file lost, the map of sector states and a picture of the disk.
#include <cstdio>
#include <ctime>

#include "cli/commands.h"
#include "cli/report.h"
#include "cli/rescueidentity.h"
#include "cli/rescuereport.h"
#include "cli/savefile.h"
#include "cli/terminal.h"
#include "cli/texts.h"
#include "engine/jobrecord.h"
#include "engine/jobs/rescue.h"
#include "engine/jobs/rescuemap.h"
#include "fat/fat12.h"
#include "fatcore/media.h"

#ifndef TRELVAN_VERSION
// Used when the build defines no version. It must be a string literal, because MapComment joins it
// to its neighbours at compile time.
#define TRELVAN_VERSION "0"
#endif

namespace {

// A map of a 1.44M diskette is some kilobytes; ddrescue's own are at most a few megabytes.
constexpr size_t kLargestMap = size_t{16} << 20;
constexpr size_t kLargestImage = kLargestImageBytes;
// Room kept for a map beside its image.
constexpr size_t kMapRoom = 65536;

// The image and the states of an earlier rescue, from its map and its image file, and the
// identity the map records. False with the reason when they cannot be used; nothing is
// changed then.
bool ContinueFromMap(const std::string& mapPath, const std::string& imagePath,
                     DisketteIdentity* identity, std::string* why) {
  std::string text, image, problem;
  if (!ReadRegularFile(mapPath, kLargestMap, &text, &problem))
    return *why = mapPath + ": cannot be read: " + problem, false;
  if (!ReadRegularFile(imagePath, kLargestImage, &image, &problem))
    return *why = "the map " + mapPath + " belongs to an image, but " + imagePath +
                  " cannot be read: " + problem,
           false;
  if (!MediumNameOfKilobytes(ULONG(image.size() / 1024))[0] || image.size() % 1024 != 0)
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
  *identity = ParseIdentity(text);
  return true;
}

std::string MapComment(const Options& o, bool finished) {
  char when[64] = "";
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::string comment = "# Mapfile. Created by trelvan-cli " TRELVAN_VERSION "\n";
  // A newline in a name would end the comment and start a line of the map.
  comment += TerminalText("# Command line: trelvan-cli rescue " + o.operands[0] + " " +
                          o.operands[1] + " --map " + o.map) +
             "\n";
  comment += std::string("# Current time: ") + when + "\n";
  if (finished) comment += "# Finished\n";
  comment += FormatIdentity(IdentityOfRescue(ImageBytes(), Job.Image.SourceBpb, Rescue.states));
  return comment;
}

std::string Failure(const std::string& path, USHORT rc) {
  return path + ": " + ReferenceText(MessageRef(KIND_SYSTEM, rc));
}

// The image, then its map: a map never claims a sector the image on disk does not hold, so no
// map is saved after an image that was not. The first failure's message, else "".
std::string SaveImageAndMap(const Options& o, char status) {
  if (const USHORT rc = SaveFileWhole(o.operands[1], ImageBytes()); rc != NO_ERROR)
    return Failure(o.operands[1], rc);
  if (o.map.empty()) return "";
  const std::string map =
      FormatRescueMap(Rescue.states, Rescue.passesRun, status, MapComment(o, status == '+'));
  if (const USHORT rc = SaveTextWhole(o.map, map); rc != NO_ERROR) return Failure(o.map, rc);
  return "";
}

// Image, map and picture of what the rescue holds; the first failure's message, else "".
std::string SaveResults(const Options& o, char status) {
  std::string failed = SaveImageAndMap(o, status);
  if (!o.picture.empty() && failed.empty())
    if (const USHORT rc =
            SaveTextWhole(o.picture, RescuePicture(ImageBytes(), Job.Image.SourceBpb, Rescue));
        rc != NO_ERROR)
      failed = Failure(o.picture, rc);
  return failed;
}

std::string DestinationsProblem(const Options& o, ULONG imageBytes) {
  std::string problem = DestinationProblem(o.operands[1], imageBytes);
  if (problem.empty() && !o.map.empty()) problem = DestinationProblem(o.map, kMapRoom);
  if (problem.empty() && !o.picture.empty()) problem = DestinationProblem(o.picture, kMapRoom);
  return problem;
}

// Whether the diskette just read is the one the record holds: by the identity its map
// records, and sector by sector against what the image holds.
std::string DisketteProblem(const DisketteIdentity& recorded, const DisketteSample& now) {
  const DisketteIdentity here = IdentityOf(now.bytes, now.read, Job.Image.SourceBpb);
  std::string differs = IdentityDifferences(recorded, here);
  if (differs.empty())
    differs = SampleDifferences(ImageBytes(), Rescue.states, now,
                                FirstDataSectorOfMap(Job.Image.SourceBpb));
  return differs;
}

// The hooks the job calls: the destinations checked before the first read, the diskette
// checked before anything is merged, and the saves while it reads.
void SetHooks(const Options& o, const std::string& drive, const DisketteIdentity& recorded) {
  Rescue.saveSeconds = ULONG(o.saveEvery.value_or(30));
  Rescue.checkDestination = [&o](ULONG bytes) { return DestinationsProblem(o, bytes); };
  Rescue.checkDiskette = [&o, drive, recorded](const DisketteSample& now) {
    const std::string differs = DisketteProblem(recorded, now);
    if (differs.empty()) return differs;
    return "the diskette in " + drive + " is not the one " +
           (o.map.empty() ? "read first" : o.operands[1] + " and " + o.map + " hold") + ": " +
           differs + "; nothing was merged";
  };
  Rescue.save = [&o](std::string* why) {
    *why = SaveImageAndMap(o, Rescue.passesRun <= 1 ? '?' : '-');
    if (!why->empty()) *why += " The rescue stopped: what it reads could not be kept.";
    return why->empty();
  };
}

bool AskForSecondDrive(Session& session, const std::string& drive) {
  // With --yes the second drive is read without a prompt, so its diskette must already be in
  // place.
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
    for (const auto& line : RescueReportLines(*summary)) PrintLine(stdout, line);
  return status;
}

// A second drive's diskette that is another medium or another diskette: nothing is taken from
// it, and what the first drive gave stands.
JobOutcome FromSecondDrive(Session& session, const std::string& drive) {
  Rescue.keepImage = true;
  JobOutcome outcome = session.RescueDiskette(drive);
  if (Rescue.mediumDiffers || (!Rescue.refusal.empty() && !Rescue.saveFailed)) {
    session.Report(Rescue.mediumDiffers
                       ? "the diskette in " + drive + " is another medium; nothing taken from it"
                       : Rescue.refusal,
                   kExitFailed);
    Rescue.refusal.clear();
    outcome = JobOutcome{};
  }
  return outcome;
}

int Rescued(Session& session, int status) {
  const RescueSummary summary = SummariseRescue(ImageBytes(), Job.Image.SourceBpb, Rescue);
  if (status == kExitDone && !summary.complete()) status = kExitIncomplete;
  // Stopped by SIGTERM or SIGHUP: saved, and ended as the signal ends a program.
  if (EndingSignal() != 0) status = 128 + EndingSignal();
  return Print(session, status, &summary);
}

}  // namespace

int RunRescue(Session& session) {
  const Options& o = session.options();
  const std::string drive = DriveOf(o.operands[0]);
  StopJobsOnEndingSignals();
  ResetRescue();
  Rescue.passes = static_cast<USHORT>(o.passes.value_or(3));
  Rescue.freeToo = o.freeToo;
  DisketteIdentity recorded;
  if (!o.map.empty() && FileExists(o.map)) {
    std::string why;
    if (!ContinueFromMap(o.map, o.operands[1], &recorded, &why))
      return Print(session, session.Report(why, kExitFailed), nullptr);
    if (!o.quiet) session.console().Say("Continuing the rescue recorded in " + o.map + ".");
  }
  SetHooks(o, drive, recorded);
  const bool continued = Rescue.keepImage;
  JobOutcome outcome = session.RescueDiskette(drive);
  if (Rescue.mediumDiffers)
    return Print(session,
                 session.Report("the diskette in " + drive + " is another medium than " +
                                    (continued ? o.operands[1] : "the first one read"),
                                kExitFailed),
                 nullptr);
  // Refused before the first read (or before anything was merged): nothing to save.
  if (!Rescue.refusal.empty() && !Rescue.saveFailed)
    return Print(session, session.Report(Rescue.refusal, kExitFailed), nullptr);
  const auto missing = [] {
    return MissingThatMatter(ImageBytes(), Job.Image.SourceBpb, Rescue.states);
  };
  if (outcome.ok() && !o.also.empty() && missing() > 0) {
    if (!AskForSecondDrive(session, o.also)) {
      outcome.stoppedByUser = true;
    } else {
      Rescue.checkDiskette = [&o, recorded, also = o.also](const DisketteSample& now) {
        const std::string differs = DisketteProblem(recorded, now);
        return differs.empty() ? differs
                               : "the diskette in " + also + " is not the one read in " +
                                     o.operands[0] + ": " + differs + "; nothing taken from it";
      };
      outcome = FromSecondDrive(session, o.also);
    }
  }
  if (Rescue.saveFailed) {
    // Saved once more, in case room came back; the failure is what the command ends with.
    if (Rescue.imageReady) SaveResults(o, Rescue.passesRun <= 1 ? '?' : '-');
    return Rescued(session, session.Report(Rescue.refusal, kExitFailed));
  }
  int status = session.Finish(outcome, "rescue");
  if (!Rescue.imageReady) return Print(session, status, nullptr);
  const char mapStatus = outcome.ok() ? '+' : Rescue.passesRun <= 1 ? '?' : '-';
  if (const std::string failed = SaveResults(o, mapStatus); !failed.empty())
    status = session.Report(failed, kExitFailed);
  return Rescued(session, status);
}
