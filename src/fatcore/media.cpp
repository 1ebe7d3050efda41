/*
 * Finds a medium by size, geometry or boot-sector record, and builds the record of a given medium.
 * The lookups walk kMedia and return the first match, so a new row there is found without a change
 * to the loops; only the report names are kept in a list of their own.
 */
#include "fatcore/media.h"

#include <algorithm>

BIOSPARAMETERBLOCK MediumRecordOf(Medium medium) {
  const MediumRecord bytes = MediumRecordBytes(SpecOf(medium));
  BIOSPARAMETERBLOCK record;
  std::copy(bytes.begin(), bytes.end(), record.raw.begin());
  return record;
}

std::optional<Medium> MediumOfBytes(ULONG bytes) {
  for (const MediumSpec& figures : kMedia) {
    if (figures.bytes() == bytes) return figures.medium;
  }
  return std::nullopt;
}

std::optional<Medium> MediumOfKilobytes(ULONG kilobytes) {
  for (const MediumSpec& figures : kMedia) {
    if (figures.kilobytes == kilobytes) return figures.medium;
  }
  return std::nullopt;
}

std::optional<Medium> MediumOfGeometry(unsigned sectorsPerTrack, unsigned heads,
                                       unsigned cylinders) {
  for (const MediumSpec& figures : kMedia) {
    if (figures.sectorsPerTrack == sectorsPerTrack && figures.heads == heads &&
        figures.cylinders == cylinders) {
      return figures.medium;
    }
  }
  return std::nullopt;
}

// Compares the 31 medium bytes exactly, so a non-zero hidden sector count alone prevents a match.
// medium may be null when only the answer matters, and is left untouched when nothing matches.
bool MediumOfLayout(const BIOSPARAMETERBLOCK& layout, Medium* medium) {
  for (const MediumSpec& figures : kMedia) {
    const MediumRecord bytes = MediumRecordBytes(figures);
    if (std::equal(bytes.begin(), bytes.end(), layout.raw.begin())) {
      if (medium) *medium = figures.medium;
      return true;
    }
  }
  return false;
}

const char* MediumNameOfKilobytes(ULONG kilobytes) {
  // Indexed by the value of Medium, so the order must follow that enum: 1680 finds k1680K, value
  // 4, and gives "1.68M".
  static constexpr const char* kReportNames[kMediaCount] = {"360K", "1.2M", "720K", "1.44M",
                                                            "1.68M"};
  if (const auto medium = MediumOfKilobytes(kilobytes)) {
    return kReportNames[static_cast<int>(*medium)];
  }
  for (const OlderForm& form : kOlderForms) {
    if (form.kilobytes == kilobytes) return form.name;
  }
  return "";
}
