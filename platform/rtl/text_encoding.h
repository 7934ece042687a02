// Conversions between the text encodings the program meets: UTF-8 (the engine's strings),
// UTF-16 (files with a byte-order mark, single characters such as a replacement character)
// and Windows-1252 (bytes that are not valid UTF-8, read one character per byte).
// Invalid input never fails: unpaired surrogates and malformed sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

// Appends one code point as UTF-8 (values above U+10FFFF and surrogates become U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The character a Windows-1252 byte stands for (the five unassigned bytes 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D map to the C1 control of the same number).
char16_t Windows1252ToChar16(unsigned char byte);
std::string Windows1252ToUtf8(std::string_view bytes);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Decodes the bytes of a text file: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE
// (the mark itself is dropped); without one the bytes are taken as UTF-8 when valid, else as
// Windows-1252. Malformed bytes after a UTF-8 mark and an odd trailing byte of UTF-16 text
// become U+FFFD.
std::string DecodeTextBytes(std::string_view bytes);
