#include "engine/foundation/proxy_settings.h"

#include <gtest/gtest.h>

#include "platform/rtl/exception.h"

TEST(ProxySettings, DefaultsAndClear) {
  TclHttpProxySettings http;
  TclFtpProxySettings ftp;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(http.AuthenticationType(), atAutoDetect);
    EXPECT_EQ(http.Port(), 8080);
    EXPECT_EQ(ftp.ProxyType(), ptNone);
    EXPECT_EQ(ftp.Port(), 21);
    for (const std::string* s : {&http.UserName(), &http.Password(), &http.Server(),
                                 &ftp.UserName(), &ftp.Password(), &ftp.Server()})
      EXPECT_EQ(*s, "");
    http.SetAuthenticationType(atBasic);
    http.SetUserName("u");
    http.SetPassword("p");
    http.SetServer("proxy");
    http.SetPort(3128);
    ftp.SetProxyType(ptAccount);
    ftp.SetUserName("u");
    ftp.SetPassword("p");
    ftp.SetServer("ftpproxy");
    ftp.SetPort(2121);
    http.Clear();
    ftp.Clear();
  }
}

TEST(ProxySettings, SettersIgnoreValuesOutsideTheEnumeration) {
  TclHttpProxySettings http;
  http.SetAuthenticationType(static_cast<TclAuthenticationType>(2));
  EXPECT_EQ(http.AuthenticationType(), atAutoDetect);
  TclFtpProxySettings ftp;
  ftp.SetProxyType(static_cast<TclFtpProxyType>(-1));
  ftp.SetProxyType(static_cast<TclFtpProxyType>(8));
  EXPECT_EQ(ftp.ProxyType(), ptNone);
}

TEST(ProxySettings, AssignCopiesTheSameKindOnly) {
  TclHttpProxySettings http, httpCopy;
  http.SetAuthenticationType(atBasic);
  http.SetUserName("u");
  http.SetPassword("p");
  http.SetServer("proxy");
  http.SetPort(3128);
  httpCopy.Assign(&http);
  EXPECT_EQ(httpCopy.AuthenticationType(), atBasic);
  EXPECT_EQ(httpCopy.UserName(), "u");
  EXPECT_EQ(httpCopy.Password(), "p");
  EXPECT_EQ(httpCopy.Server(), "proxy");
  EXPECT_EQ(httpCopy.Port(), 3128);

  TclFtpProxySettings ftp, ftpCopy;
  ftp.SetProxyType(ptUserPass);
  ftp.SetServer("f");
  ftp.SetPort(0);
  ftpCopy.Assign(&ftp);
  EXPECT_EQ(ftpCopy.ProxyType(), ptUserPass);
  EXPECT_EQ(ftpCopy.Server(), "f");
  EXPECT_EQ(ftpCopy.Port(), 0);

  EXPECT_THROW(ftpCopy.Assign(&http), EConvertError);
  EXPECT_THROW(httpCopy.Assign(&ftp), EConvertError);
  EXPECT_THROW(httpCopy.Assign(nullptr), EConvertError);
  EXPECT_EQ(ftpCopy.Server(), "f");
}

TEST(ProxySettings, ProxyText) {
  struct Case {
    const char *scheme, *server;
    int port;
    const char* expected;
  };
  const Case cases[] = {
      {"http", "", 8080, ""},
      {"http", "proxy.lan", 8080, "http=http://proxy.lan:8080"},
      {"https", "proxy.lan", 3128, "https=https://proxy.lan:3128"},
      {"https", "HTTP://proxy.lan", 3128, "https=HTTP://proxy.lan:3128"},
      {"http", "Ftp.lan", 21, "http=Ftp.lan:21"},
      {"ftp", "gate", 0, "ftp=ftp://gate:0"},
      {"http", "httpgate", 80, "http=httpgate:80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(GetProxyText(c.scheme, c.server, c.port), c.expected);
  }
}

TEST(ProxySettings, ProxyTextFollowsTheUrlType) {
  TclHttpProxySettings http;
  TclFtpProxySettings ftp;
  http.SetServer("hp");
  ftp.SetServer("fp");
  EXPECT_EQ(GetProxyTextForUrl(utHTTP, http, ftp), "http=http://hp:8080");
  EXPECT_EQ(GetProxyTextForUrl(utHTTPS, http, ftp), "https=https://hp:8080");
  EXPECT_EQ(GetProxyTextForUrl(utFTP, http, ftp), "ftp=ftp://fp:21");
  EXPECT_EQ(GetProxyTextForUrl(utFILE, http, ftp), "");
  EXPECT_EQ(GetProxyTextForUrl(utUnknown, http, ftp), "");
}
