// The engine control's FTP folder listing, over a connection of its own.
#include <memory>

#include "engine/foundation/internet_error.h"
#include "engine/foundation/proxy_settings.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/internet_control.h"
#include "engine/wininet/internet_actions.h"
#include "platform/rtl/date_time.h"
#include "platform/rtl/text_encoding.h"

namespace {

std::string EntryLine(const WIN32_FIND_DATAW& AData, bool ADetails) {
  std::u16string name(AData.cFileName);
  std::string line = Utf16ToUtf8(name);
  if (!ADetails) return line;
  // The size comes in two 32-bit halves: the high half is shifted up by 32 and the low half is
  // or'ed in, so high 1 and low 5 give 4294967301.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(AData.nFileSizeHigh) << 32) | AData.nFileSizeLow;
  const bool folder = (AData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  line += "\t" + std::to_string(size) + "\t" +
          DateTimeToStr(FileTimeToDateTime(AData.ftLastWriteTime)) + "\t" + (folder ? "d" : "-");
  return line;
}

}  // namespace

void TclCustomInternetControl::GetFtpDirList(const std::string& ADir, const std::string& AUser,
                                             const std::string& APassword, TStrings* AList,
                                             bool ADetails) {
  TclUrlParser parser;
  // An address the parser cannot read raises the internet layer's last error. A readable address
  // that is not FTP raises with code 0.
  if (parser.Parse(ADir).empty()) throw EclInternetError::CreateByLastError();
  if (parser.UrlType() != utFTP) throw EclInternetError("The address is not an FTP folder", 0);
  // Credentials passed as arguments win over those in the URL, and an empty argument falls back to
  // the URL's value.
  const std::string user = AUser.empty() ? parser.UserName() : AUser;
  const std::string password = APassword.empty() ? parser.Password() : APassword;
  // An empty path lists the root, and a path without a trailing slash gets one, so the path /pub
  // becomes the folder /pub/.
  std::string folder = parser.Urlpath().empty() ? "/" : parser.Urlpath();
  if (folder.back() != '/') folder += '/';

  // The bypass hosts are joined into one string by turning each CR and each LF into a blank.
  std::string bypass = FProxyBypass->Text();
  for (char& c : bypass) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::string proxy =
      GetProxyText("ftp", FFtpProxySettings->Server(), FFtpProxySettings->Port());

  // The connection frees the actions left on it when it is destroyed.
  TclInternetConnection connection(nullptr);
  // When no FTP proxy is configured, the session uses the system's preconfigured settings;
  // otherwise it passes the proxy text together with the bypass list.
  auto* open = new TclInternetOpenAction(
      &connection, FInternetAgent,
      proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY, proxy, bypass, 0);
  // Opening the session waits without a time-out, while connecting and finding use the control's
  // TimeOut.
  open->FireAction(clNoTimeOut);
  auto* connect = new TclConnectAction(
      &connection, open->hResource(), parser.Host(), static_cast<INTERNET_PORT>(parser.Port()),
      user, password, INTERNET_SERVICE_FTP, FPassiveFTPMode ? INTERNET_FLAG_PASSIVE : 0);
  connect->FireAction(FTimeOut);
  auto* find = new TclFtpFindFirstFileAction(&connection, open->hResource(), connect->hResource(),
                                             folder, 0);
  // A failed find returns false here and its error code is checked: no entries at all ends the
  // call quietly with AList unchanged, and any other error is raised.
  if (!find->FireAction(FTimeOut, true)) {
    if (find->ErrorCode() == ERROR_NO_MORE_FILES) return;  // an empty folder
    throw EclInternetError(find->ErrorText(), find->ErrorCode());
  }
  // The first entry comes with the find itself. The loop then reads the rest on the find handle
  // until InternetFindNextFileW fails, which ends the listing without an error.
  AList->Add(EntryLine(find->lpFindFileData(), ADetails));
  WIN32_FIND_DATAW data{};
  while (InternetFindNextFileW(find->hResource(), &data)) AList->Add(EntryLine(data, ADetails));
}
