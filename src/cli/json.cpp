#include "cli/json.h"

#include <cstdio>
#include <string_view>

void JsonWriter::Separate() {
  if (needComma_) text_ += ',';
  needComma_ = false;
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  text_ += '{';
  return *this;
}
JsonWriter& JsonWriter::EndObject() {
  text_ += '}';
  needComma_ = true;
  return *this;
}
JsonWriter& JsonWriter::BeginArray() {
  Separate();
  text_ += '[';
  return *this;
}
JsonWriter& JsonWriter::EndArray() {
  text_ += ']';
  needComma_ = true;
  return *this;
}
JsonWriter& JsonWriter::Key(const std::string& key) {
  String(key);
  text_ += ':';
  needComma_ = false;
  return *this;
}
// Length of the well-formed UTF-8 sequence at the start of `rest`, 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF included).
static size_t Utf8SequenceLength(std::string_view rest) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (rest.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

JsonWriter& JsonWriter::String(const std::string& value) {
  Separate();
  text_ += '"';
  const std::string_view all(value);
  for (size_t at = 0; at < all.size();) {
    const unsigned char c = static_cast<unsigned char>(all[at]);
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      text_ += escaped;
    } else if (c >= 0x80) {
      // A raw file name may hold bytes that are no UTF-8; each such byte becomes U+FFFD so the
      // output stays valid JSON, and the rest of the name stays readable.
      const size_t length = Utf8SequenceLength(all.substr(at));
      if (length == 0) {
        text_ += "\\ufffd";
        ++at;
      } else {
        text_.append(all.substr(at, length));
        at += length;
      }
      continue;
    } else {
      text_ += static_cast<char>(c);
    }
    ++at;
  }
  text_ += '"';
  needComma_ = true;
  return *this;
}
JsonWriter& JsonWriter::Number(long long value) {
  Separate();
  text_ += std::to_string(value);
  needComma_ = true;
  return *this;
}
JsonWriter& JsonWriter::Bool(bool value) {
  Separate();
  text_ += value ? "true" : "false";
  needComma_ = true;
  return *this;
}
JsonWriter& JsonWriter::Null() {
  Separate();
  text_ += "null";
  needComma_ = true;
  return *this;
}
