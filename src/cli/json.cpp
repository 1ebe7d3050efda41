#include "cli/json.h"

#include <cstdio>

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
JsonWriter& JsonWriter::String(const std::string& value) {
  Separate();
  text_ += '"';
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // Names from a damaged directory may hold any byte; keep the output valid JSON.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      text_ += escaped;
    } else {
      text_ += static_cast<char>(c);
    }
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
