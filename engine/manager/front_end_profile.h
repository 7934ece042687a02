// The settings both front ends start from. The engine's own defaults keep its documented
// behaviour; a front end that a person uses switches on the features below before it reads
// the stored settings and applies its options, which may then change any of them.
#pragma once

#include <cstdint>

class TclMultiDownLoader;

// Bytes a facts request may read of a small body so that a small file needs one request.
constexpr std::int64_t FrontEndOneRequestSize = 1024 * 1024;
// First size of a range's bounded requests; they grow while the data comes without pause.
constexpr std::int64_t FrontEndRangeRequestSize = 1024 * 1024;
// Round trips a bounded request to a far server lasts at least: its wait costs about 3 %.
constexpr int FrontEndRequestRoundTrips = 32;
// Bytes the facts request asks for along with the facts, so that they start the first range
// and its connection stays open for the range's next request.
constexpr std::int64_t FrontEndFactsRangeSize = 256 * 1024;

// Ranges re-split when one ends early, refused ranges wait for a connection that works,
// ranges are fetched in bounded requests, interrupted downloads continue, a file the server
// says is missing (404, 410) fails at once, waiting jobs start in the list's order, and the
// connections a server refuses are remembered for its later jobs.
void ApplyFrontEndProfile(TclMultiDownLoader& ADownLoader);
