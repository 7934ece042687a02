// Decoding of gzip-compressed downloads (RFC 1952; zlib-wrapped data is accepted too).
// Several gzip members one after another decode into one output, as gzip itself does.
#pragma once

#include <string>

class TStream;

// Decodes the whole of ASource from its start into ADest at ADest's position. Throws
// Exception naming the problem when the data is not valid compressed data or ends early;
// whatever was decoded before that has been written.
void DecodeGzipStream(TStream& ASource, TStream& ADest);

// Creates (or truncates) ATargetFile and decodes ASourceFile into it; errors as above, and
// the file errors of TFileStream.
void DecodeGzipFile(const std::string& ASourceFile, const std::string& ATargetFile);
