// The file name a server offers in a Content-Disposition value, made safe to use inside an
// output folder.
#pragma once

#include <string>

// The "filename=" parameter, or, when that is absent, the RFC 5987 "filename*=" parameter
// (charset'language'percent-encoded; UTF-8 and ISO-8859-1 are understood), reduced to its
// last path component ("/" and "\" both separate). Returns an empty text when there is no
// name or when the name is empty, "." or "..", or holds a control character: such a name
// must not be used, since it could point outside the folder or at the folder itself.
std::string FileNameFromDisposition(const std::string& AContentDisposition);

// AName reduced to its last path component, or empty when that is not a usable file name
// (the rules above).
std::string SafeFileNameComponent(const std::string& AName);

// The name a download is saved under when neither the URL's form nor the server names one: the
// last segment of the URL's path (without query or fragment, escapes decoded when the result
// is a safe name), or "index.html".
std::string FileNameFromUrl(const std::string& AURL);

// The local file a download of AURL is given in AFolder when the URL is set: the folder's
// file for the URL's path, empty for a URL with extra parts (a query), or the folder alone
// (which the data phase refuses) when the last segment is "." or "..".
std::string LocalFileForUrl(const std::string& AURL, const std::string& AFolder);
