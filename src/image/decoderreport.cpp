/*
 * Turns a DecoderResult into one string of bytes and back, so that it can cross from one process
 * to another. Each field travels as a record of a 4-byte tag, a 4-byte length and that many bytes
 * of data; a true ok flag takes 9 bytes. SerialiseReport and ParseReport share the tags and the
 * field sizes, so a change to one needs the same change in the other.
 */
#include "image/decoderreport.h"

namespace {

enum : ULONG { kTagOk = 1, kTagFormat, kTagGeometry, kTagMissing, kTagVerdict, kTagMember };

void PutRecord(std::string* out, ULONG tag, const void* data, size_t length) {
  BYTE head[8];
  le::Put32(head, tag);
  le::Put32(head + 4, static_cast<ULONG>(length));
  out->append(reinterpret_cast<const char*>(head), sizeof head);
  out->append(static_cast<const char*>(data), length);
}

}  // namespace

std::string SerialiseReport(const DecoderResult& r) {
  std::string out;
  const BYTE ok = r.ok ? 1 : 0;
  PutRecord(&out, kTagOk, &ok, 1);
  PutRecord(&out, kTagFormat, r.format.data(), r.format.size());
  // The record's presence is itself the flag: ParseReport sets bySectors when it meets one.
  if (r.bySectors) {
    BYTE g[7];
    g[0] = r.geometry.heads;
    le::Put16(g + 1, r.geometry.cylinders);
    le::Put16(g + 3, r.geometry.sectorsPerTrack);
    le::Put16(g + 5, r.geometry.bytesPerSector);
    PutRecord(&out, kTagGeometry, g, sizeof g);
  }
  std::string missing;
  for (ULONG s : r.missingSectors) {
    BYTE b[4];
    le::Put32(b, s);
    missing.append(reinterpret_cast<const char*>(b), 4);
  }
  PutRecord(&out, kTagMissing, missing.data(), missing.size());
  PutRecord(&out, kTagVerdict, r.verdict.data(), r.verdict.size());
  for (const std::string& m : r.members) PutRecord(&out, kTagMember, m.data(), m.size());
  return out;
}

bool ParseReport(const std::string& in, DecoderResult* r) {
  size_t at = 0;
  bool sawOk = false;
  while (at < in.size()) {
    // at never passes in.size(), so these subtractions cannot wrap, whereas at + length might with
    // a huge length.
    if (in.size() - at < 8) return false;
    const auto* p = reinterpret_cast<const BYTE*>(in.data() + at);
    const ULONG tag = le::Get32(p), length = le::Get32(p + 4);
    at += 8;
    if (length > in.size() - at) return false;
    const std::string value = in.substr(at, length);
    const auto* v = reinterpret_cast<const BYTE*>(value.data());
    at += length;
    switch (tag) {
      case kTagOk:
        if (length != 1) return false;
        r->ok = v[0] == 1;
        sawOk = true;
        break;
      case kTagFormat:
        r->format = value;
        break;
      case kTagGeometry:
        if (length != 7) return false;
        r->bySectors = true;
        r->geometry = {v[0], le::Get16(v + 1), le::Get16(v + 3), le::Get16(v + 5)};
        break;
      case kTagMissing:
        // Sector numbers are packed 4 bytes each without a count, so 12 bytes mean three sectors
        // and a remainder means a broken record.
        if (length % 4 != 0) return false;
        for (ULONG i = 0; i < length; i += 4) r->missingSectors.push_back(le::Get32(v + i));
        break;
      case kTagVerdict:
        r->verdict = value;
        break;
      case kTagMember:
        r->members.push_back(value);
        break;
      default:
        return false;
    }
  }
  // An empty report never enters the loop and is refused here, for want of an ok record.
  return sawOk;
}
