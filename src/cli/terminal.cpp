/*
 * Rewrites text of unknown content so that a terminal shows it without acting on it. One pass goes
 * over the bytes: printable ASCII is copied, line breaks and tabs become two-character escapes,
 * and well-formed UTF-8 sequences are copied whole. What is left goes out as hex, a single byte at
 * a time, and the scan resumes at the very next byte.
 */
#include "cli/terminal.h"

namespace {

void AppendHex(std::string* out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  *out += "\\x";
  *out += kDigits[byte >> 4];
  *out += kDigits[byte & 15];
}

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  unsigned long code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as none, which also keeps the loop below
  // inside text.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below 0x800, and is refused. Two-byte forms need no such test, as
  // the lowest lead, C2, already starts at 0x80.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += char(byte);
      ++i;
      continue;
    }
    if (byte == '\n' || byte == '\r' || byte == '\t') {
      out += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
      ++i;
      continue;
    }
    const size_t length = byte >= 0x80 ? Utf8Length(text, i) : 0;
    // U+0080 to U+009F are the C1 controls (CSI, OSC, ...).
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    // For C2 9B this escapes C2; the next round finds 9B alone, which begins no sequence, and
    // escapes it too.
    if (length == 0 || c1) {
      AppendHex(&out, byte);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

void PrintLine(std::FILE* out, std::string_view text) {
  const std::string line = TerminalText(text) + "\n";
  std::fputs(line.c_str(), out);
}
