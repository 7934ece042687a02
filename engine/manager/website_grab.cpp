// The downloader's website grabber: follows the links of downloaded HTML pages on the root
// URL's host, up to a nesting depth, and mirrors what it fetches under LocalFolder.
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/foundation/utils.h"
#include "engine/manager/disposition_file_name.h"
#include "engine/manager/multi_downloader.h"

namespace {

// Only AText is lowered, so AWord must be given in lower case.
bool Contains(const std::string& AText, const char* AWord) {
  std::string lower = AText;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(AWord) != std::string::npos;
}

// ARef resolved against the absolute URL ABase; empty for a reference that leads nowhere
// worth fetching (a fragment alone, mail or script links).
std::string ResolveUrl(const std::string& ABase, std::string ARef) {
  // The fragment goes first, so "#top" becomes empty and "/a#b" resolves like "/a".
  if (const auto hash = ARef.find('#'); hash != std::string::npos) ARef.resize(hash);
  if (ARef.empty()) return {};
  // Only the first 11 characters are checked, which is enough for "javascript:"; the same text
  // later in the reference does not count.
  if (Contains(ARef.substr(0, 11), "mailto:") || Contains(ARef.substr(0, 11), "javascript:")) {
    return {};
  }
  // A reference that holds "://" anywhere is returned unchanged, without removing dot segments.
  if (ARef.find("://") != std::string::npos) return ARef;
  const auto schemeEnd = ABase.find("://");
  if (schemeEnd == std::string::npos) return {};
  if (ARef.rfind("//", 0) == 0) return ABase.substr(0, schemeEnd + 1) + ARef;
  const auto pathStart = ABase.find('/', schemeEnd + 3);
  const std::string origin = pathStart == std::string::npos ? ABase : ABase.substr(0, pathStart);
  std::string path;
  if (ARef[0] == '/') {
    path = ARef;
  } else {
    std::string basePath = pathStart == std::string::npos ? "/" : ABase.substr(pathStart);
    if (const auto query = basePath.find_first_of("?#"); query != std::string::npos) {
      basePath.resize(query);
    }
    path = basePath.substr(0, basePath.find_last_of('/') + 1) + ARef;
  }
  // Remove "." and ".." segments.
  std::string query;
  if (const auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q);
    path.resize(q);
  }
  std::vector<std::string> segments;
  // The path always starts with '/', so segments start at index 1. A ".." at the root is dropped.
  // A final "." or ".." adds an empty segment, so the result keeps its trailing slash: "/a/b/../c"
  // gives "/a/c" and "/a/b/.." gives "/a/".
  std::size_t pos = 1;
  while (pos <= path.size()) {
    const auto next = path.find('/', pos);
    const std::string segment =
        path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    const bool last = next == std::string::npos;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    pos = next + 1;
  }
  std::string normalised;
  for (const std::string& segment : segments) normalised += "/" + segment;
  if (normalised.empty()) normalised = "/";
  return origin + normalised + query;
}

// Adds the value of every href= and src= attribute of the page (quoted or not) to AUrls.
void ExtractLinks(const std::string& AHtml, TclUrlList& AUrls) {
  // The lowered copy has the same length, so positions found in it index the original text, whose
  // case the extracted URL keeps.
  std::string lower = AHtml;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (const char* attribute : {"href", "src"}) {
    const std::size_t nameLength = std::strlen(attribute);
    for (std::size_t pos = lower.find(attribute); pos != std::string::npos;
         pos = lower.find(attribute, pos + 1)) {
      // The name must stand on its own ("<a href", not "data-href").
      if (pos > 0 && (std::isalnum(static_cast<unsigned char>(lower[pos - 1])) ||
                      lower[pos - 1] == '-' || lower[pos - 1] == '_')) {
        continue;
      }
      std::size_t at = pos + nameLength;
      while (at < lower.size() && isBlank(lower[at])) ++at;
      // The name must be followed by '=' after optional blanks; otherwise this match is skipped.
      if (at >= lower.size() || lower[at] != '=') continue;
      ++at;
      while (at < lower.size() && isBlank(lower[at])) ++at;
      // Nothing follows the '=', so no later match of this attribute can have a value; an unclosed
      // quote below ends the scan of this attribute the same way.
      if (at >= lower.size()) break;
      std::size_t end;
      if (lower[at] == '"' || lower[at] == '\'') {
        const char quote = lower[at++];
        end = lower.find(quote, at);
        if (end == std::string::npos) break;
      } else {
        end = at;
        while (end < lower.size() && !isBlank(lower[end]) && lower[end] != '>') ++end;
      }
      // The position recorded is the value's first byte, after any opening quote. Empty values are
      // added too, and ResolveUrl drops them later.
      AUrls.Add(AHtml.substr(at, end - at), static_cast<int>(at));
    }
  }
}

}  // namespace

void TclMultiDownLoader::GrabWebsite(const std::string& ARootUrl, int AMaxNestLevel) {
  // A running grab or a busy downloader refuses a new grab, before any list of the earlier grab is
  // cleared.
  if (FIsGrabbing || IsBusy()) throw EclInternetError("Operation is in progress", -1);
  FDownLoadList->Clear();
  FAllowedUrls->Clear();
  FGrabbedUrls.clear();

  TclUrlParser parser;
  const std::string root = parser.Parse(ARootUrl);
  if (root.empty()) throw EclInternetError::CreateByLastError();
  // Links are followed only to hosts in FAllowedUrls, which is seeded here with the root's host.
  FAllowedUrls->Add(parser.Host());
  FIsGrabbing = true;
  FRootUrl = root;
  // A negative depth becomes 0; GrabLinks follows no link from an item whose NestLevel has reached
  // FMaxNestLevel.
  FMaxNestLevel = AMaxNestLevel < 0 ? 0 : AMaxNestLevel;
  // The root is marked as seen, so a page linking back to the same URL text does not queue it
  // again.
  FGrabbedUrls.insert(root);

  TclDownLoadItem* item = FDownLoadList->Add();
  item->SetURL(root);
  // A root that maps to no local name gets an empty LocalFile, and GrabLinks then reads no links
  // from it.
  item->SetLocalFile(GrabbedLocalFile(root));
  item->Start(true);
}

std::string TclMultiDownLoader::GrabbedLocalFile(const std::string& AUrl) const {
  TclUrlParser parser;
  if (parser.Parse(AUrl).empty()) return {};
  std::string relative = parser.Host();
  // If SafeFileNameComponent would change the host or any segment, the name is empty, and callers
  // do not fetch such a URL.
  if (SafeFileNameComponent(relative) != relative) return {};
  const std::string& path = parser.Urlpath();
  // Empty segments from doubled slashes are skipped: host "h" and path "/a//b.htm" give
  // "h/a/b.htm", while "/docs/" gives "h/docs/index.htm".
  std::size_t pos = path.empty() || path[0] != '/' ? 0 : 1;
  while (pos < path.size()) {
    const auto next = path.find('/', pos);
    const std::string segment =
        path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (!segment.empty()) {
      if (SafeFileNameComponent(segment) != segment) return {};
      relative += "/" + segment;
    }
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  if (path.empty() || path.back() == '/') relative += "/index.htm";
  return AddTrailingBackSlash(FLocalFolder) + relative;
}

bool TclMultiDownLoader::CanProcessGrabbedItem(TclDownLoadItem* Item) {
  const TclResourceInfo* info = Item->ResourceInfo();
  bool canProcess = true;
  // A status of 400 or more is never processed. Otherwise, without gaGrabAll, HTML is always taken
  // and other types only with their option. An item without resource info is processed.
  if (info && info->StatusCode() >= 400) {
    canProcess = false;
  } else if (info && !(FGrabOptions & GrabOption(gaGrabAll))) {
    const std::string& type = info->ContentType();
    canProcess = Contains(type, "html") ||
                 ((FGrabOptions & GrabOption(gaGrabImages)) && Contains(type, "image")) ||
                 ((FGrabOptions & GrabOption(gaGrabAudioVideo)) &&
                  (Contains(type, "audio") || Contains(type, "video"))) ||
                 ((FGrabOptions & GrabOption(gaGrabData)) && Contains(type, "application"));
  }
  bool handled = false;
  // The handler may overrule the decision through canProcess.
  if (FOnCanProcessGrabbedUrl) FOnCanProcessGrabbedUrl(this, Item, canProcess, handled);
  return canProcess;
}

void TclMultiDownLoader::GrabLinks(TclDownLoadItem* Item) {
  const TclResourceInfo* info = Item->ResourceInfo();
  const TclProcessStatus status = Item->LastStatus();
  // Links are read only from an HTML page that finished with success or with errors, has a local
  // file and lies below the depth limit.
  if (!info || !Contains(info->ContentType(), "html") || Item->NestLevel() >= FMaxNestLevel ||
      (status != psSuccess && status != psErrors) || Item->LocalFile().empty()) {
    return;
  }
  TStringList html;
  try {
    html.LoadFromFile(Item->LocalFile());
  } catch (const std::exception&) {
    return;
  }

  TclUrlList urls;
  bool handled = false;
  // A handler that sets handled supplies the links itself, and the built-in extraction is skipped.
  if (FOnExtractUrls) FOnExtractUrls(this, Item, &html, &urls, handled);
  if (!handled) ExtractLinks(html.Text(), urls);

  for (int i = 0; i < urls.Count(); ++i) {
    // Relative links resolve against the URL of the page they were found in.
    const std::string url = ResolveUrl(Item->URL(), urls.Items(i)->URL());
    // The URL is marked as seen before the host and file checks, so a rejected URL is not examined
    // again when another page links to it.
    if (url.empty() || !FGrabbedUrls.insert(url).second) continue;
    TclUrlParser parser;
    if (parser.Parse(url).empty() || FAllowedUrls->IndexOf(parser.Host()) < 0) continue;
    const std::string localFile = GrabbedLocalFile(url);
    if (localFile.empty()) continue;

    TclDownLoadItem* next = FDownLoadList->Add();
    next->SetNestLevel(Item->NestLevel() + 1);
    next->SetURL(url);
    next->SetLocalFile(localFile);
    bool canProcess = true;
    bool nextHandled = false;
    if (FOnProcessNextUrl) FOnProcessNextUrl(this, next, canProcess, nextHandled);
    // A vetoed item is deleted and not started.
    if (!canProcess) {
      delete next;
      continue;
    }
    next->Start(true);
    // If the grab has stopped by the time this item started, the rest of the page's links are not
    // queued.
    if (!FIsGrabbing) break;
  }
}
