/*
 * Copies the table's medium bytes into a new record, leaving its drive part untouched.
 */
#include "fatcore/media.h"

#include <algorithm>

BIOSPARAMETERBLOCK MediumRecordOf(Medium medium) {
  const MediumRecord bytes = MediumRecordBytes(SpecOf(medium));
  BIOSPARAMETERBLOCK record;
  std::copy(bytes.begin(), bytes.end(), record.raw.begin());
  return record;
}
