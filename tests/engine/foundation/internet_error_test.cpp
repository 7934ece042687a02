#include "engine/foundation/internet_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/internet/wininet.h"
#include "support/test_servers.h"

TEST(InternetErrorText, ComposesTableTextAndServerReply) {
  struct Case {
    int code;
    std::string message, response, expected;
  };
  const Case cases[] = {
      {ERROR_INTERNET_EXTENDED_ERROR, "", "", "Unknown error, code = 12003"},
      {ERROR_INTERNET_EXTENDED_ERROR, "", "550 No such file.", "550 No such file."},
      {ERROR_INTERNET_EXTENDED_ERROR, "Extended error.\r\n", "550 x",
       "Extended error; Additional info: 550 x"},
      {ERROR_INTERNET_EXTENDED_ERROR, "Extended error", "", "Extended error"},
      {ERROR_INTERNET_TIMEOUT, "Timed out. .\r\n", "ignored", "Timed out"},
      {ERROR_INTERNET_TIMEOUT, " . \t", "", "Unknown error, code = 12002"},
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
      {ERROR_INTERNET_TIMEOUT, "The request has timed out"},
      {ERROR_ACCESS_DENIED, "Access is denied"},
      {WAIT_TIMEOUT, "The wait operation timed out"},
      {123456, "Unknown error, code = 123456"},
      {RawErrnoBit | ENOSPC, "No space left on device"},  // a raw errno
      {RawErrnoBit | 9999, "Unknown error, code = 536880911"},
      {-1, "Unknown error, code = -1"},
      // No server reply on this thread: the table text alone.
      {ERROR_INTERNET_EXTENDED_ERROR, "An extended error was returned from the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SetLastError(ERROR_INVALID_PARAMETER);
    std::string text;
    std::thread([&] { text = GetInternetErrorText(c.code); }).join();
    EXPECT_EQ(text, c.expected);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  GetInternetErrorText(ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InternetError, CarriesItsCode) {
  try {
    throw EclTimeoutInternetError();
  } catch (const EclInternetError& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<int>(WAIT_TIMEOUT));
    EXPECT_STREQ(e.what(), "Request timeout");
  }
  const EclInternetError e("Not Found", 404, false);
  EXPECT_EQ(e.Message(), "Not Found");
  EXPECT_EQ(e.ErrorCode(), 404);

  SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
  const EclInternetError last = EclInternetError::CreateByLastError();
  EXPECT_EQ(last.ErrorCode(), static_cast<int>(ERROR_INTERNET_NAME_NOT_RESOLVED));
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
  EXPECT_EQ(e.ErrorCode(), static_cast<int>(ERROR_INTERNET_EXTENDED_ERROR));
  EXPECT_EQ(
      e.Message().rfind("An extended error was returned from the server; Additional info: 550", 0),
      0u)
      << e.Message();
  InternetCloseHandle(connect);
  InternetCloseHandle(root);
}
