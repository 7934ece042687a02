// The file entries of a Metalink 4 document (RFC 5854): each file's name, size and whole-file
// hashes. Piece hashes, mirrors and signatures are not read here.
//
// The document is parsed by expat (a small XML library in Debian, itself fuzzed), so entities,
// character references, CDATA, comments and encodings follow XML's rules rather than a guess
// of our own; expat refuses entity expansion attacks and loads no external entity.
//
// How a job uses it: when the user gives a .meta4 file as input, the front end reads it once
// with ReadMetalink, logs the warnings, and each job created from one of its files adds
// MetalinkDigests(document, file name) to its candidates. A name from the document is only
// compared with, never used as a path. Everything here is pure and safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/verify/digest.h"

struct TMetalinkFile {
  std::string Name;  // as the document writes it; may hold "/" between folder names
  std::optional<std::int64_t> Size;
  std::vector<TDigest> Hashes;  // in document order, one per algorithm
};

struct TMetalink {
  std::vector<TMetalinkFile> Files;
  // One line for each thing left out: a document that is not well-formed XML or not
  // Metalink 4 (no files then), a file without a name, a hash that cannot be read or whose
  // type is not checked, hashes of one type that disagree (that type is then left out).
  std::vector<std::string> Warnings;
};

TMetalink ReadMetalink(std::string_view AText);

// The hashes the document gives for AFileName, each with "Metalink" as its source. A file
// entry matches when its name is AFileName or ends in "/<AFileName>".
TDigestScan MetalinkDigests(const TMetalink& ADocument, std::string_view AFileName);
