/*
 * Builds the one-line JSON objects of the --json output. CliJsonString turns any byte string into
 * a quoted JSON string: it checks each UTF-8 sequence with Utf8Length and replaces bytes that do
 * not form one. TCliJsonLine appends escaped name-value pairs to an object that is left open. The
 * constructor must come first, since it opens the object with the event and job fields and every
 * Add then starts with a comma; Text closes the object and Write emits it.
 */
#include "cli/json_events.h"

#include <cmath>

namespace {

// The length of the UTF-8 sequence at AText[AAt], or 0 when it is not a valid one.
std::size_t Utf8Length(const std::string& AText, std::size_t AAt) {
  const auto byte = [&](std::size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
  const unsigned char lead = byte(AAt);
  std::size_t length = 0;
  std::uint32_t point = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this check also keeps the loop below
  // inside the string.
  if (AAt + length > AText.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(AAt + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for C3 A9 the point is 0x03 << 6 | 0x29 = 0xE9.
    point = point << 6 | (byte(AAt + i) & 0x3F);
  }
  // Overlong forms, surrogates and points beyond U+10FFFF are not UTF-8.
  static const std::uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Smallest is indexed by length, so C0 80, which decodes to 0, is below 0x80 and rejected as
  // overlong.
  if (point < Smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string CliJsonString(const std::string& AText) {
  std::string out = "\"";
  for (std::size_t i = 0; i < AText.size();) {
    const unsigned char c = static_cast<unsigned char>(AText[i]);
    const std::size_t length = Utf8Length(AText, i);
    // Only the offending byte is replaced and skipped, and the next byte is examined afresh, so a
    // truncated sequence yields one U+FFFD per stray byte.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      // Valid multibyte sequences are copied as they are, not escaped.
      out.append(AText, i, length);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out + "\"";
}

TCliJsonLine::TCliJsonLine(const char* AEvent, int AJob) {
  // The closing brace is left off here; Text adds it.
  FText = "{\"event\":" + CliJsonString(AEvent) + ",\"job\":" + std::to_string(AJob);
}

TCliJsonLine& TCliJsonLine::Add(const char* AName, const std::string& AValue) {
  FText += "," + CliJsonString(AName) + ":" + CliJsonString(AValue);
  return *this;
}

TCliJsonLine& TCliJsonLine::Add(const char* AName, std::int64_t AValue) {
  FText += "," + CliJsonString(AName) + ":" + std::to_string(AValue);
  return *this;
}

TCliJsonLine& TCliJsonLine::Add(const char* AName, double AValue) {
  char number[64];
  // JSON has no NaN or infinity, so those are written as 0.0; one decimal gives "524288.0".
  std::snprintf(number, sizeof number, "%.1f", std::isfinite(AValue) ? AValue : 0.0);
  FText += "," + CliJsonString(AName) + ":" + number;
  return *this;
}

TCliJsonLine& TCliJsonLine::Add(const char* AName, bool AValue) {
  FText += "," + CliJsonString(AName) + ":" + (AValue ? "true" : "false");
  return *this;
}

void TCliJsonLine::Write(std::FILE* AOut) const {
  // One fwrite puts the closed object and its newline out together.
  const std::string line = Text() + "\n";
  std::fwrite(line.data(), 1, line.size(), AOut);
  std::fflush(AOut);
}
