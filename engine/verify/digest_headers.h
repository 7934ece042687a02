// Digests a server sends in response headers:
//   Repr-Digest, Content-Digest  structured dictionaries, `sha-256=:BASE64:, sha-512=:...:`
//   Digest                       the older list form, `SHA-256=BASE64, MD5=BASE64`
//   x-goog-hash                  `crc32c=BASE64, md5=BASE64`
//   x-amz-checksum-sha256, -sha1, -crc32c, -crc32   one base64 value each
// Each digest is of the bytes as the server sends the whole resource: with a Content-Encoding
// such as gzip that is the encoded file, before the engine decodes it, so a job hashes its
// partial file as received, not the decoded result.
//
// How a job uses it: the facts request sends WantReprDigestHeader (and, towards an object
// store that wants to be asked, AmzChecksumModeHeader); the job passes the raw header text
// and status code of each answer to DigestsFromHeaders, logs the warnings, and adds the
// candidates after the user's own. Any answer that carries the whole file may give them:
// Repr-Digest and the object stores' headers describe the whole resource also on a 206,
// Content-Digest only the body of its own message, so only a 200 is trusted for it.
//
// Every function here is pure and safe on any thread. Nothing a server sends makes them
// fail: a value they cannot read, or whose algorithm the engine does not check, becomes a
// warning and is left out.
#pragma once

#include <string_view>

#include "engine/verify/digest.h"

// The request header asking for Repr-Digest, sha-256 preferred over sha-512.
constexpr const char* WantReprDigestHeader = "Want-Repr-Digest: sha-256=10, sha-512=3";
// The request header without which an S3-style object store leaves its checksums out.
constexpr const char* AmzChecksumModeHeader = "x-amz-checksum-mode: ENABLED";

enum class TDigestField {
  ReprDigest,
  ContentDigest,
  Digest,
  GoogHash,
  AmzChecksumSha256,
  AmzChecksumSha1,
  AmzChecksumCrc32c,
  AmzChecksumCrc32,
};

// The field's header name as the user is told its source ("Repr-Digest", "x-goog-hash" ...).
const char* DigestFieldName(TDigestField AField);

// Reads the value of one field (several header lines of one name joined with ", ") and adds
// what it finds to AScan, each candidate with the field's name as its source.
void ParseDigestField(TDigestField AField, std::string_view AValue, TDigestScan& AScan);

// Every digest in the header lines of one answer (CR LF or LF separated, "Name: value", names
// in any case; a status line starts the header anew, so only the last answer of a text with
// several counts). AStatusCode decides what applies: on 200 every field, on 206 all but
// Content-Digest, on any other status none. Candidates come in this order of preference:
// Repr-Digest, Content-Digest, Digest, x-goog-hash, x-amz-checksum-*. When
// x-amz-checksum-type says COMPOSITE the object store's values are checksums of the parts of
// an upload, not of the file, and are left out with a warning.
TDigestScan DigestsFromHeaders(std::string_view AHeaderText, int AStatusCode);
