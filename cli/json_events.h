// What quillet-cli --json writes on standard output: one JSON object per line for each job
// event, and nothing else there (messages go to standard error).
//
//   {"event":"started","job":1,"url":"...","file":"...","size":3145728,"type":"...","ranges":true}
//   {"event":"progress","job":1,"bytes":1048576,"size":3145728,"speed":524288.0}
//   {"event":"done","job":1,"url":"...","path":"/home/anna/Downloads/x.iso","size":3145728,
//    "verify":"verified","digest":"sha-256=...","digest_source":"Repr-Digest"}
//   {"event":"failed","job":2,"url":"...","error":12007,"message":"...","verify":"none"}
//
// "verify" is "verified", "mismatch" (the data did not match: the job failed) or "none" (no
// digest was checked); "digest" and "digest_source" name the digest checked, when there was
// one.
//
// "job" numbers the links in the order given, from 1. A size of 0 is an unknown size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// AText as a JSON string with its quotes. Bytes that are not UTF-8 become U+FFFD, so that
// every line is valid JSON whatever a server or a file name holds.
std::string CliJsonString(const std::string& AText);

// One JSON object, built field by field and written as one line.
class TCliJsonLine {
 public:
  explicit TCliJsonLine(const char* AEvent, int AJob);
  TCliJsonLine& Add(const char* AName, const std::string& AValue);
  TCliJsonLine& Add(const char* AName, const char* AValue) {
    return Add(AName, std::string(AValue));
  }
  TCliJsonLine& Add(const char* AName, std::int64_t AValue);
  TCliJsonLine& Add(const char* AName, int AValue) { return Add(AName, std::int64_t{AValue}); }
  TCliJsonLine& Add(const char* AName, double AValue);
  TCliJsonLine& Add(const char* AName, bool AValue);
  std::string Text() const { return FText + "}"; }
  // Writes the line and flushes, so that a reader sees each event as it happens.
  void Write(std::FILE* AOut) const;

 private:
  std::string FText;
};
