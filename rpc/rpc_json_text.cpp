/*
 * Escapes byte strings into JSON string literals and builds JSON text in one buffer, placing
 * commas from a stack of first-member flags. Every value method goes through BeforeValue, which
 * reads FAfterKey and the innermost flag to decide whether a comma is due.
 */
#include "rpc/rpc_json_text.h"

namespace {

// The length of the UTF-8 sequence at AText[AAt], or 0 when the bytes there are not one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8Length(std::string_view AText, std::size_t AAt) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(AText[AAt + i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 would only start overlong two-byte forms, and F5 to FF would go past U+10FFFF, so
  // all of them fall to the else and count as invalid.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range is narrowed: after E0 to A0..BF (no overlong forms), after ED to
    // 80..9F (no surrogates), after F0 to 90..BF, after F4 to 80..8F (nothing past U+10FFFF).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid rather than read past the end.
  if (AAt + length > AText.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void AppendJsonString(std::string& AOut, std::string_view AValue) {
  static const char Hex[] = "0123456789abcdef";
  AOut += '"';
  for (std::size_t i = 0; i < AValue.size();) {
    // Plain printable ASCII goes in as one run.
    std::size_t plain = i;
    while (plain < AValue.size()) {
      const unsigned char c = static_cast<unsigned char>(AValue[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++plain;
    }
    AOut.append(AValue.data() + i, plain - i);
    i = plain;
    if (i == AValue.size()) break;
    const unsigned char c = static_cast<unsigned char>(AValue[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(AValue, i);
      // Only the bad byte is replaced and the next one is tried afresh, so ED A0 80 becomes three
      // U+FFFD escapes, since A0 and 80 cannot start a sequence either.
      if (length == 0) {
        AOut += "\\ufffd";
        ++i;
      } else {
        AOut.append(AValue.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        AOut += "\\\"";
        break;
      case '\\':
        AOut += "\\\\";
        break;
      case '\n':
        AOut += "\\n";
        break;
      case '\r':
        AOut += "\\r";
        break;
      case '\t':
        AOut += "\\t";
        break;
      default:
        if (c < 0x20) {
          AOut += "\\u00";
          AOut += Hex[c >> 4];
          AOut += Hex[c & 15];
        } else {
          AOut += static_cast<char>(c);
        }
    }
    ++i;
  }
  AOut += '"';
}

void TJsonText::BeforeValue() {
  // A value right after a Key belongs to that key and takes no comma.
  if (FAfterKey) {
    FAfterKey = false;
    return;
  }
  if (!FFirst.empty()) {
    if (!FFirst.back()) FText += ',';
    FFirst.back() = false;
  }
}

void TJsonText::Open(char ABracket) {
  BeforeValue();
  FText += ABracket;
  FFirst.push_back(true);
}

// No BeforeValue here: the bracket follows the last member directly, and popping the flag hands
// the comma decision back to the enclosing container.
void TJsonText::Close(char ABracket) {
  FText += ABracket;
  FFirst.pop_back();
}

void TJsonText::Key(std::string_view AName) {
  BeforeValue();
  AppendJsonString(FText, AName);
  FText += ':';
  FAfterKey = true;
}

void TJsonText::String(std::string_view AValue) {
  BeforeValue();
  AppendJsonString(FText, AValue);
}

void TJsonText::Decimal(std::int64_t AValue) {
  BeforeValue();
  FText += '"';
  // Negative values are written as "0".
  FText += std::to_string(AValue < 0 ? 0 : AValue);
  FText += '"';
}

void TJsonText::Raw(std::string_view AJson) {
  BeforeValue();
  FText.append(AJson);
}
