// Cookie files in the cookies.txt form that browser exporters and other downloaders write,
// and the bridge between such a file and the internet layer's one cookie store.
//
// A line holds seven fields separated by tabs: domain, include-subdomains (TRUE/FALSE), path,
// secure (TRUE/FALSE), expiry (seconds since 1970, 0 for a session cookie), name, value.
// A domain prefixed "#HttpOnly_" marks an HttpOnly cookie; other lines starting with "#" and
// blank lines are comments. Lines may end in CR LF.
//
// Threads: any; the store functions lock the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TCookieRecord {
  std::string Domain;  // lower case, without a leading dot
  bool IncludeSubdomains = false;
  std::string Path;  // starts with "/"
  bool Secure = false;
  bool HttpOnly = false;
  std::int64_t Expires = 0;  // seconds since 1970; 0: for the session
  std::string Name;
  std::string Value;

  bool operator==(const TCookieRecord&) const = default;
};

// A line that was skipped, by its number (from 1) and why. The reason never quotes the line,
// which may hold a secret.
struct TCookieFileWarning {
  int Line = 0;
  std::string Reason;
};

struct TCookieFileParse {
  std::vector<TCookieRecord> Cookies;
  std::vector<TCookieFileWarning> Warnings;
  int Expired = 0;  // well-formed lines left out because they expired before ANow
};

// Reads the text of a cookie file. A line that is not a valid cookie (wrong field count, a
// flag that is neither TRUE nor FALSE, a path not starting with "/", an expiry that is not a
// number, an empty name, a control character or a ";" in a name or value, a name with "=")
// is skipped with a warning; a cookie that expired at or before ANow is dropped.
TCookieFileParse ParseCookieFile(std::string_view AText, std::int64_t ANow);

// The text of a cookie file holding ACookies, each on its own line, after a comment header.
// Domains that include subdomains are written with a leading dot. ParseCookieFile gives the
// same records back.
std::string FormatCookieFile(const std::vector<TCookieRecord>& ACookies);

// Adds the cookies to the internet layer's store, each replacing a stored one of the same
// name, domain and path. Requests then send them where they match.
void ImportInternetCookies(const std::vector<TCookieRecord>& ACookies);
// Every cookie the store holds that has not expired, in the order they were stored.
std::vector<TCookieRecord> InternetCookies();
