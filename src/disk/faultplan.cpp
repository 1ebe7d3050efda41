/*
 * Turns the text of a fault plan into a FaultPlan and back. ParseFaultPlan clears the plan and
 * hands its lines one by one to ParseFaultLine, which picks a parser by the first word. Track
 * marks live only in the unformatted array, while other accepted lines are also kept verbatim in
 * otherLines. FormatFaultPlan relies on that split: it copies otherLines and rebuilds a single
 * "unformatted" statement from the array, so a setting changed only in its field does not reach
 * the text.
 */
#include "disk/faultplan.h"

#include <charconv>
#include <cstdlib>

#include "disk/media.h"

namespace {

// The words are views into line, so they are valid only as long as the text behind it. Carriage
// returns count as blanks, which lets files with CRLF line ends parse like others.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// The last logical sector of the largest medium (1.68 MB DMF).
constexpr ULONG kLastSector = 3359;
// Ties the constant to the medium table, so that a change of the largest medium's geometry stops
// the build.
static_assert(kLastSector + 1 == SpecOf(Medium::k1680K).totalSectors());

// Accepts plain decimal digits only: from_chars takes no leading blank or plus sign, and a minus
// fails for an unsigned type. Empty text, trailing characters, overflow and values above limit are
// refused, with *value left as it was.
bool Number(std::string_view text, ULONG limit, ULONG* value) {
  ULONG v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > limit) return false;
  *value = v;
  return true;
}

// Returns false so that a parser can set the message and give up in one return statement.
bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// Built by appending: gcc 12 at -O3 misreads the insert of a literal before a string (-Wrestrict).
std::string Quoted(std::string_view word) {
  std::string text(1, '"');
  text += word;
  text += '"';
  return text;
}

bool ParseTracks(const std::vector<std::string_view>& words, FaultPlan* plan, std::string* error) {
  if (words.size() < 2) return Fail(error, "\"unformatted\" needs \"all\" or tracks");
  // Marks are gathered here first and merged only after the last word has parsed, so a bad word
  // leaves the plan's tracks untouched.
  bool marks[kPlanTracks] = {};
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w == "all") {
      for (bool& m : marks) m = true;
      continue;
    }
    ULONG c1 = 0, c2 = 0, h = 0;
    const size_t colon = w.find(':');
    const size_t dash = w.find('-');
    // C:H marks one head's track at cylinder * 2 + head: "3:1" sets index 7.
    if (colon != std::string_view::npos) {
      if (!Number(w.substr(0, colon), 79, &c1) || !Number(w.substr(colon + 1), 1, &h)) {
        return Fail(error, "bad track \"" + std::string(w) + "\" (C:H, cylinder 0-79, head 0-1)");
      }
      marks[c1 * 2 + h] = true;
      continue;
    }
    if (dash != std::string_view::npos) {
      if (!Number(w.substr(0, dash), 79, &c1) || !Number(w.substr(dash + 1), 79, &c2) || c2 < c1) {
        return Fail(error, "bad cylinder range \"" + std::string(w) + "\"");
      }
    } else if (Number(w, 79, &c1)) {
      // A lone cylinder is treated as a range of one, so "5" and "5-5" both mark indexes 10 and
      // 11.
      c2 = c1;
    } else {
      return Fail(error, "bad track \"" + std::string(w) + "\" (C, C:H or C1-C2, cylinder 0-79)");
    }
    for (ULONG c = c1; c <= c2; ++c) marks[c * 2] = marks[c * 2 + 1] = true;
  }
  // Merged by OR, so several "unformatted" statements add up and none can clear a track.
  for (int t = 0; t < kPlanTracks; ++t) plan->unformatted[t] = plan->unformatted[t] || marks[t];
  return true;
}

// A slash selects the C/H/S form, otherwise the word is a logical sector or range. "2/1/5" gives
// cylinder 2, head 1, sector 5; a third slash ends up in the sector part and fails in Number. The
// fault may be partly filled when this returns false, so the caller must discard it.
bool ParseSectors(std::string_view w, SectorFault* fault) {
  const size_t slash = w.find('/');
  if (slash != std::string_view::npos) {
    const size_t slash2 = w.find('/', slash + 1);
    if (slash2 == std::string_view::npos) return false;
    ULONG c = 0, h = 0, s = 0;
    if (!Number(w.substr(0, slash), 79, &c) ||
        !Number(w.substr(slash + 1, slash2 - slash - 1), 1, &h) ||
        !Number(w.substr(slash2 + 1), kMaxSectorsPerTrack, &s) || s == 0) {
      return false;
    }
    fault->chs = true;
    fault->cylinder = static_cast<USHORT>(c);
    fault->head = static_cast<USHORT>(h);
    fault->sector = static_cast<USHORT>(s);
    return true;
  }
  const size_t dash = w.find('-');
  if (dash == std::string_view::npos) {
    if (!Number(w, kLastSector, &fault->first)) return false;
    fault->last = fault->first;
    return true;
  }
  return Number(w.substr(0, dash), kLastSector, &fault->first) &&
         Number(w.substr(dash + 1), kLastSector, &fault->last) && fault->last >= fault->first;
}

bool ParseTiming(const std::vector<std::string_view>& words, FaultPlan* plan, std::string* error) {
  // A missing or surplus argument becomes an empty model, which matches no name and so ends in the
  // error below.
  const std::string_view model = words.size() == 2 ? words[1] : std::string_view();
  if (model == "in-order") {
    plan->timing = DriveTiming::kInOrder;
  } else if (model == "any-order") {
    plan->timing = DriveTiming::kAnyOrder;
  } else if (model == "floppy-driver") {
    plan->timing = DriveTiming::kFloppyDriver;
  } else {
    return Fail(error, "\"timing\" is in-order, any-order or floppy-driver");
  }
  return true;
}

// Builds the fault in a local and appends it only when the whole statement is good. Without
// options it keeps times at -1 and the default error of its kind.
bool ParseFault(FaultKind kind, const std::vector<std::string_view>& words, FaultPlan* plan,
                std::string* error) {
  SectorFault fault;
  fault.kind = kind;
  fault.error = DefaultFaultError(kind);
  if (words.size() < 2 || !ParseSectors(words[1], &fault)) {
    return Fail(error, Quoted(words[0]) + " needs a sector: L, L1-L2 (0-3359) or C/H/S (S from 1)");
  }
  // Options come as name and value pairs, in either order: "read-error 5 times 2 error 21" is read
  // at i = 2 and i = 4. The check on i + 1 must come first, since it guards the access to the
  // value. A repeated option overrides the earlier one.
  for (size_t i = 2; i < words.size(); i += 2) {
    ULONG value = 0;
    if (i + 1 >= words.size() || !Number(words[i + 1], 65535, &value)) {
      return Fail(error, Quoted(words[i]) + " needs a number");
    }
    // A value out of range, such as "times 0", falls through to the same error as an unknown
    // option name.
    if (words[i] == "times" && value >= 1 && value <= 1000000) {
      fault.times = static_cast<int>(value);
    } else if (words[i] == "error" && value >= 1) {
      fault.error = static_cast<USHORT>(value);
    } else {
      return Fail(error, "unexpected \"" + std::string(words[i]) + " " + std::string(words[i + 1]) +
                             "\" (times N from 1, error E)");
    }
  }
  plan->faults.push_back(fault);
  return true;
}

// "change after N transfers|seconds [to FILE]", "gone after N transfers".
bool ParseEvent(DriveEvent::Kind kind, const std::vector<std::string_view>& words, FaultPlan* plan,
                std::string* error) {
  DriveEvent event;
  event.kind = kind;
  const bool change = kind == DriveEvent::Kind::kChange;
  // Only "change" may count in seconds; "gone after 5 seconds" leaves this false and is refused
  // below.
  const bool timed = change && words.size() >= 4 && words[3] == "seconds";
  // The word count is tested first because the terms after it index up to words[3].
  const bool shaped = words.size() >= 4 && words[1] == "after" &&
                      (words[3] == "transfers" || timed) &&
                      Number(words[2], 100000000, &event.after);
  const bool target = change && words.size() == 6 && words[4] == "to";
  // Exactly four words, or six with "to FILE", are allowed; a file name containing blanks splits
  // into more words and is refused.
  if (!shaped || (words.size() != 4 && !target)) {
    return Fail(error,
                Quoted(words[0]) + " is \"" + std::string(words[0]) +
                    (change ? " after N transfers|seconds [to FILE]\"" : " after N transfers\""));
  }
  if (target) event.file = std::string(words[5]);
  // Transfer events pile up in the order of their lines, but there is one slot for a timed change,
  // so a later one replaces an earlier one.
  if (timed) {
    plan->timedChange = FaultPlan::TimedChange{event.after, event.file};
  } else {
    plan->events.push_back(event);
  }
  return true;
}

}  // namespace

USHORT DefaultFaultError(FaultKind kind) {
  return kind == FaultKind::kWrite ? ERROR_WRITE_FAULT : ERROR_CRC;
}

// Marks beyond the given cylinders are ignored: with 40 cylinders only indexes 0 to 79 count. The
// second bound keeps a larger count inside the array.
bool FaultPlan::AnyUnformatted(int cylinders) const {
  for (int t = 0; t < cylinders * 2 && t < kPlanTracks; ++t) {
    if (unformatted[t]) return true;
  }
  return false;
}

// Blank and comment-only lines succeed without changing the plan. Statements are applied on top of
// what the plan already holds, so the caller decides whether to start from an empty one.
bool ParseFaultLine(std::string_view line, FaultPlan* plan, std::string* error) {
  const size_t hash = line.find('#');
  const auto words = Words(line.substr(0, hash));
  if (words.empty()) return true;
  const std::string_view key = words[0];
  const auto noArguments = [&]() {
    return words.size() == 1 || Fail(error, Quoted(key) + " takes no argument");
  };
  // Returns directly, bypassing the append to otherLines at the end; otherwise the tracks would be
  // written twice on saving, once from the kept line and once from the array.
  if (key == "unformatted") return ParseTracks(words, plan, error);
  if (key == "no-diskette") {
    if (!noArguments()) return false;
    plan->noDiskette = true;
  } else if (key == "write-protected") {
    if (!noArguments()) return false;
    plan->writeProtected = true;
  } else if (key == "no-raw-commands") {
    if (!noArguments()) return false;
    plan->noRawCommands = true;
  } else if (key == "flush-error") {
    if (!noArguments()) return false;
    plan->flushError = true;
  } else if (key == "log") {
    if (!noArguments()) return false;
    plan->log = true;
  } else if (key == "drive-type") {
    ULONG type = 0;
    if (words.size() != 2 || !Number(words[1], 7, &type) ||
        (type != 0 && type != 1 && type != 2 && type != 7)) {
      return Fail(error, "\"drive-type\" is 0 (360K), 1 (1.2M), 2 (720K) or 7 (1.44M)");
    }
    plan->driveType = static_cast<int>(type);
  } else if (key == "speed") {
    char* end = nullptr;
    const std::string text = words.size() == 2 ? std::string(words[1]) : std::string();
    const double speed = std::strtod(text.c_str(), &end);
    // Empty text needs its own test because strtod would stop at the terminator and look
    // successful. The negated comparison also refuses NaN, for which speed >= 0 is false.
    if (text.empty() || *end != '\0' || !(speed >= 0) || speed > 1000) {
      return Fail(error, "\"speed\" needs a factor from 0 to 1000");
    }
    plan->speed = speed;
  } else if (key == "change") {
    if (!ParseEvent(DriveEvent::Kind::kChange, words, plan, error)) return false;
  } else if (key == "gone") {
    if (!ParseEvent(DriveEvent::Kind::kGone, words, plan, error)) return false;
  } else if (key == "timing") {
    if (!ParseTiming(words, plan, error)) return false;
  } else if (key == "read-error") {
    if (!ParseFault(FaultKind::kRead, words, plan, error)) return false;
  } else if (key == "write-error") {
    if (!ParseFault(FaultKind::kWrite, words, plan, error)) return false;
  } else if (key == "verify-error") {
    if (!ParseFault(FaultKind::kVerify, words, plan, error)) return false;
  } else {
    return Fail(error, "unknown statement \"" + std::string(key) + "\"");
  }
  // Reached only by statements that were understood. The whole line is kept, including its
  // trailing comment.
  plan->otherLines.emplace_back(line);
  return true;
}

bool ParseFaultPlan(std::string_view text, FaultPlan* plan, std::string* error) {
  *plan = FaultPlan{};
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Text after the last newline is a line only when it is not empty: "log\n" is one line, not
    // two.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string why;
    if (!ParseFaultLine(line, plan, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    // ParseFaultLine does not keep lines without a statement, so they are stored here, in their
    // place among the others.
    const auto words = Words(line.substr(0, line.find('#')));
    if (words.empty()) plan->otherLines.emplace_back(line);  // comments and blank lines
  }
  return true;
}

// Covers only the first cylinders of the array and returns an empty string when none of their
// tracks is marked. Cylinders 0 to 2 on both heads plus head 1 of cylinder 3 give "unformatted 0-2
// 3:1", which ParseTracks reads back to the same marks.
std::string FormatUnformatted(const FaultPlan& plan, int cylinders) {
  bool all = true;
  for (int t = 0; t < cylinders * 2; ++t) all = all && plan.unformatted[t];
  // With no cylinders the loop above leaves all true, hence the second condition.
  if (all && cylinders > 0) return "unformatted all";
  std::string out;
  int c = 0;
  while (c < cylinders) {
    const bool both = plan.unformatted[c * 2] && plan.unformatted[c * 2 + 1];
    if (both) {
      int end = c;
      // Extends the run only over cylinders marked on both heads, as C1-C2 cannot express a single
      // head.
      while (end + 1 < cylinders && plan.unformatted[(end + 1) * 2] &&
             plan.unformatted[(end + 1) * 2 + 1])
        ++end;
      out += ' ';
      out += std::to_string(c);
      if (end > c) {
        out += '-';
        out += std::to_string(end);
      }
      c = end + 1;
      continue;
    }
    for (int h = 0; h < 2; ++h) {
      if (!plan.unformatted[c * 2 + h]) continue;
      out += ' ';
      out += std::to_string(c);
      out += ':';
      out += std::to_string(h);
    }
    ++c;
  }
  return out.empty() ? std::string() : "unformatted" + out;
}

// Moving the tracks to the end is harmless because marks only accumulate, whatever the order of
// statements.
std::string FormatFaultPlan(const FaultPlan& plan, int cylinders) {
  std::string out;
  for (const std::string& line : plan.otherLines) out += line + "\n";
  const std::string unformatted = FormatUnformatted(plan, cylinders);
  if (!unformatted.empty()) out += unformatted + "\n";
  return out;
}
