#include "engine/foundation/internet_error.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/internet/wininet.h"
#include "support/test_servers.h"

TEST(InternetErrorText, ComposesTableTextAndServerReply) {
  struct Case {
    int code;
    std::string message, response, expected;
  };
  const Case cases[] = {
      {12003, "", "", "Unknown error, code = 12003"},
      {12003, "", "550 No such file.", "550 No such file."},
      {12003, "Extended error.\r\n", "550 x", "Extended error; Additional info: 550 x"},
      {12003, "Extended error", "", "Extended error"},
      {12002, "Timed out. .\r\n", "ignored", "Timed out"},
      {12002, " . \t", "", "Unknown error, code = 12002"},
      {-1, "", "", "Unknown error, code = -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ComposeInternetErrorText(c.code, c.message, c.response), c.expected);
  }
}

TEST(InternetErrorText, LooksNumbersUpInOurTables) {
  struct Case {
    int code;
    const char* expected;
  };
  const Case cases[] = {
      {12002, "The request has timed out"},
      {5, "Access is denied"},
      {258, "The wait operation timed out"},
      {123456, "Unknown error, code = 123456"},
      {0x20000000 | 28, "No space left on device"},  // a raw errno
      {0x20000000 | 9999, "Unknown error, code = 536880911"},
      {-1, "Unknown error, code = -1"},
      // No server reply on this thread: the table text alone.
      {12003, "An extended error was returned from the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SetLastError(87);
    std::string text;
    std::thread([&] { text = GetInternetErrorText(c.code); }).join();
    EXPECT_EQ(text, c.expected);
  }
  SetLastError(87);
  GetInternetErrorText(12003);
  EXPECT_EQ(GetLastError(), 87u);
}

TEST(InternetError, CarriesItsCode) {
  try {
    throw EclTimeoutInternetError();
  } catch (const EclInternetError& e) {
    EXPECT_EQ(e.ErrorCode(), 258);
    EXPECT_STREQ(e.what(), "Request timeout");
  }
  const EclInternetError e("Not Found", 404, false);
  EXPECT_EQ(e.Message(), "Not Found");
  EXPECT_EQ(e.ErrorCode(), 404);

  SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
  const EclInternetError last = EclInternetError::CreateByLastError();
  EXPECT_EQ(last.ErrorCode(), 12007);
  EXPECT_EQ(last.Message(), "The server name could not be resolved");
}

// A refusal by a real FTP server: the message carries the server's reply.
TEST(InternetError, ExtendedErrorCarriesTheServerReply) {
  auto& ftp = test_servers::Ftp();
  HINTERNET root = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(root, nullptr);
  HINTERNET connect = InternetConnectA(
      root, "127.0.0.1", static_cast<INTERNET_PORT>(ftp.Port()), test_servers::FtpServer::kUser,
      test_servers::FtpServer::kPassword, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  ASSERT_NE(connect, nullptr) << GetLastError();
  HINTERNET file =
      FtpOpenFileA(connect, "/no-such-file", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  EXPECT_EQ(file, nullptr);
  ASSERT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  const EclInternetError e = EclInternetError::CreateByLastError();
  EXPECT_EQ(e.ErrorCode(), 12003);
  EXPECT_EQ(
      e.Message().rfind("An extended error was returned from the server; Additional info: 550", 0),
      0u)
      << e.Message();
  InternetCloseHandle(connect);
  InternetCloseHandle(root);
}
