// Small text and file helpers of the download road: header parameters, preview text, local
// path joining, folder creation and file times. Each is stateless and may run on any thread.
// Local paths use "/" as their separator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/system_time.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/stream.h"

// The raw value of a parameter in a header value: what follows the first occurrence of AName
// (which callers give in lower case, "=" included; the source is compared in ASCII lower
// case), cut to 1000 characters and then ended before the first "," or ";" outside quotes.
// The first quotation mark met (double or single) is the one that opens and closes quotes;
// the other kind is ordinary text. An empty AName takes the value from the first character.
// Empty when the source is empty or lacks the name. Unbalanced quotes run to the end.
std::string ExtractHeaderParameter(const std::string& ASource, const std::string& AName);

// ExtractHeaderParameter without blanks and control characters at the ends, and without the
// enclosing quotation marks when it begins and ends with one (of either kind).
// GetHeaderParameter("attachment; filename=\"a;b.zip\"", "filename=") is "a;b.zip".
std::string GetHeaderParameter(const std::string& ASource, const std::string& AName);

// One character per byte, as UTF-8: bytes 9, 10, 13 and 32..255 stand for themselves (bytes
// 128..255 read as Windows-1252), every other byte becomes AReplaceChar.
std::string BytesToPreviewText(const void* ABytes, std::int64_t ACount, char16_t AReplaceChar);

// The preview of the first ACount bytes of a stream (all of it when ACount is 0 or less, or
// more than its size). The stream's position is restored, also when reading throws.
std::string GetStreamPreviewText(TStream& AStream, std::int64_t ACount, char16_t AReplaceChar);

// APath with a trailing "/" unless it is empty or already ends with one.
std::string AddTrailingBackSlash(const std::string& APath);

// AFolder with a trailing "/" followed by the name part of AFileName (after its last "/").
std::string CombineFolderAndFileName(const std::string& AFileName, const std::string& AFolder);

// "name (1).ext", "name (2).ext", ...: the first variant of APath under which nothing exists
// (no file, folder or link). The number goes before the last extension of the name part.
std::string FreeFileName(const std::string& APath);

// Makes sure the folder of AFileName exists, creating the missing ones from the outermost
// down. True when the folder exists afterwards (an empty folder and "/" count as existing);
// false when one could not be created. Never throws.
bool ForceFileDirectories(const std::string& AFileName);

// Sets the access and modification times of a file to ADate (local time). A missing file is
// created empty first; a file that cannot be opened for writing is left alone, silently.
void SetLocalFileTime(const std::string& AFileName, TDateTime ADate);

// A UTC file time as a local date-time; 0 when it cannot be converted.
TDateTime FileTimeToLocalDateTime(const FILETIME& AFileTime);
