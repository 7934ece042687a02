// FTP against pyftpdlib: login, retrieval in passive and active mode, size, find with the
// modification time, delete, folder removal and the server's refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include <filesystem>

#include "internet_test_util.h"
#include "support/test_servers.h"

namespace {

using test_servers::FileContent;
using test_servers::Ftp;
using test_servers::FtpServer;

struct TFtpSession {
  // Root is declared before Connect, so it is opened first and Connect can be made from it in the
  // initialiser.
  THandle Root{InternetOpenA("quillet-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
  THandle Connect;
  explicit TFtpSession(DWORD flags = INTERNET_FLAG_PASSIVE, const char* user = FtpServer::kUser,
                       const char* password = FtpServer::kPassword)
      : Connect(InternetConnectA(Root, "127.0.0.1", static_cast<INTERNET_PORT>(Ftp().Port()), user,
                                 password, INTERNET_SERVICE_FTP, flags, 0)) {}
};

std::string LastResponse() {
  DWORD code = 0, length = 0;
  // Called with no buffer, only the length is filled; a length of 0 means the calling thread has
  // no response, and "" is returned.
  InternetGetLastResponseInfoA(&code, nullptr, &length);
  if (length == 0) return {};
  std::string text(length, '\0');
  if (!InternetGetLastResponseInfoA(&code, text.data(), &length)) return "<error>";
  text.resize(length);
  return std::to_string(code) + " | " + text;
}

TEST(Ftp, RetrievesInPassiveAndActiveModeWithItsSize) {
  const std::string path = Ftp().AddFile("dir/data.bin", 300000);
  // INTERNET_FLAG_PASSIVE selects passive mode and 0 selects active mode; the log is then expected
  // to hold both EPSV and EPRT.
  for (DWORD mode : {DWORD(INTERNET_FLAG_PASSIVE), DWORD(0)}) {
    TFtpSession s(mode);
    ASSERT_TRUE(s.Connect) << GetLastError() << " " << LastResponse();
    THandle file(FtpOpenFileA(s.Connect, path.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_TRUE(file) << GetLastError() << " " << LastResponse();
    // High starts at 99 so that the test sees FtpGetFileSize write 0 into it.
    DWORD high = 99;
    EXPECT_EQ(FtpGetFileSize(file, &high), 300000u);
    EXPECT_EQ(high, 0u);
    std::string body;
    // The body is read in 8192-byte chunks, so a file of 300000 bytes takes many reads.
    ASSERT_TRUE(ReadAll(file, &body, 8192)) << GetLastError();
    EXPECT_EQ(body, FileContent(300000));
  }
  std::string log = Ftp().Log();
  EXPECT_NE(log.find("EPSV"), std::string::npos) << log;
  EXPECT_NE(log.find("EPRT"), std::string::npos);
}

TEST(Ftp, RefusedLoginAndMissingFile) {
  TFtpSession bad(INTERNET_FLAG_PASSIVE, FtpServer::kUser, "wrong");
  // A wrong password fails at InternetConnectA itself, with no handle.
  EXPECT_FALSE(bad.Connect);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);

  TFtpSession s;
  ASSERT_TRUE(s.Connect);
  EXPECT_FALSE(FtpOpenFileA(s.Connect, "/no/such.file", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  std::string reply = LastResponse();
  // rfind with position 0 checks that the server's reply starts with 550.
  EXPECT_EQ(reply.rfind("550", 0), 0u) << reply;
}

TEST(Ftp, FindGivesTheFileWithItsModificationTime) {
  const std::string path = Ftp().AddFile("dated/file.txt", 1234);
  const std::string local = Ftp().RootDir() + path;
  timespec times[2] = {{1500000000, 0}, {1500000000, 0}};  // 2017-07-14 02:40:00 UTC
  // Setting both access and modification time lets the test check the time that the find reports.
  ASSERT_EQ(utimensat(AT_FDCWD, local.c_str(), times, 0), 0);
  Ftp().AddFile("dated/other.bin", 10);

  TFtpSession s;
  // The path is widened one char at a time, which holds for the ASCII names that AddFile is given
  // here.
  std::u16string search(path.begin(), path.end());
  WIN32_FIND_DATAW data{};
  THandle find(FtpFindFirstFileW(s.Connect, search.c_str(), &data, INTERNET_FLAG_RELOAD, 0));
  ASSERT_TRUE(find) << GetLastError() << " " << LastResponse();
  EXPECT_EQ(std::u16string(data.cFileName), u"file.txt");
  EXPECT_EQ(data.nFileSizeLow, 1234u);
  EXPECT_EQ(FileTimeToTimeSpec(data.ftLastWriteTime).tv_sec, 1500000000);
  // A search for one exact file gives exactly one entry.
  EXPECT_FALSE(InternetFindNextFileW(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);

  // A folder with a pattern lists the matching entries.
  THandle listing(FtpFindFirstFileW(s.Connect, u"/dated/*.bin", &data, 0, 0));
  ASSERT_TRUE(listing) << GetLastError();
  EXPECT_EQ(std::u16string(data.cFileName), u"other.bin");
  EXPECT_FALSE(InternetFindNextFileW(listing, &data));

  // A pattern with no match fails at the first call with ERROR_NO_MORE_FILES rather than returning
  // an empty listing.
  EXPECT_FALSE(FtpFindFirstFileW(s.Connect, u"/dated/*.none", &data, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

TEST(Ftp, DeletesFilesAndRemovesFolders) {
  const std::string file = Ftp().AddFile("gone/a.bin", 5);
  TFtpSession s;
  ASSERT_TRUE(FtpDeleteFileA(s.Connect, file.c_str())) << GetLastError() << " " << LastResponse();
  EXPECT_FALSE(std::filesystem::exists(Ftp().RootDir() + file));
  // The folder is empty once its only file is gone, so it can be removed.
  ASSERT_TRUE(FtpRemoveDirectoryA(s.Connect, "/gone")) << GetLastError() << " " << LastResponse();
  EXPECT_FALSE(std::filesystem::exists(Ftp().RootDir() + "/gone"));

  // Deleting the same file again is refused by the server with a 550 reply.
  EXPECT_FALSE(FtpDeleteFileA(s.Connect, "/gone/a.bin"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_EQ(LastResponse().rfind("550", 0), 0u) << LastResponse();
}

TEST(Ftp, LastResponseBelongsToTheCallingThread) {
  TFtpSession s;
  EXPECT_FALSE(FtpDeleteFileA(s.Connect, "/not-there"));
  std::string mine = LastResponse();
  std::string other = "unset";
  std::thread([&] { other = LastResponse(); }).join();
  EXPECT_EQ(mine.rfind("550", 0), 0u);
  // A thread that made no FTP call has no response of its own, so it sees "" and not this thread's
  // 550.
  EXPECT_EQ(other, "");
}

}  // namespace
