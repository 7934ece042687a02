// The internet layer: HTTP, HTTPS and FTP through handles, with the function names, argument
// meaning, flag, option and query numbers the engine was written against. Built on libcurl;
// no curl type is visible here.
//
// Handles form a tree: a root (InternetOpenA) holds the agent, proxy and shared caches; a
// connect handle (InternetConnectA) names a server; request, FTP file and FTP find handles
// hang below it. Every failing call returns FALSE / nullptr / an invalid value and leaves the
// error number in the calling thread's last error (platform/kernel/last_error.h); the numbers
// and their texts are in platform/internet/wininet_errors.h.
//
// Threads: a handle is used by one thread at a time, except InternetCloseHandle, which may
// be called from any thread at any moment. Closing a handle makes every call blocked on it,
// or on a handle below it, fail at once with ERROR_INTERNET_OPERATION_CANCELLED; later calls
// on the closed handle fail with ERROR_INVALID_HANDLE, and calls on a handle below it with
// ERROR_INTERNET_OPERATION_CANCELLED. A closed handle's memory is released when the last
// call using it has returned, so a handle value is never used after it was freed. The
// handles below a closed handle still have to be closed by their owner.
//
// Text handed to the A functions and returned by them is UTF-8.
#pragma once

#include "platform/internet/url_components.h"
#include "platform/internet/wininet_errors.h"
#include "platform/kernel/last_error.h"
#include "platform/kernel/system_time.h"
#include "platform/kernel/win_types.h"

struct TInternetHandleOpaque;
using HINTERNET = TInternetHandleOpaque*;
using LPHINTERNET = HINTERNET*;

using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET hInternet, DWORD_PTR dwContext,
                                          DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                                          DWORD dwStatusInformationLength);
// Returned by InternetSetStatusCallback for a handle that is not valid.
inline const INTERNET_STATUS_CALLBACK INTERNET_INVALID_STATUS_CALLBACK =
    reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<std::intptr_t>(-1));

// InternetOpenA access types.
// The environment's proxies (http_proxy, https_proxy, no_proxy), never for this machine's own
// names (localhost, 127.x.x.x, ::1).
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

// InternetConnectA services. Port 0 (INTERNET_INVALID_PORT_NUMBER) means the scheme's default
// port; the port numbers and the URL record come with url_components.h.
constexpr DWORD INTERNET_SERVICE_FTP = 1;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;

// Flags of InternetConnectA, HttpOpenRequestA, FtpOpenFileA and FtpFindFirstFileW.
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;            // no cache exists: accepted
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;    // accepted
constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;           // FTP: passive data connections
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;   // keep-alive is always used
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;            // HTTP over TLS
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;  // the 3xx answer is final
constexpr DWORD INTERNET_FLAG_NO_COOKIES = 0x00080000;        // the cookie store is not used
constexpr DWORD INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr DWORD INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;
constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 1;
constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 2;

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;

// HttpQueryInfoA: the low 16 bits name the header, the high bits are modifiers.
constexpr DWORD HTTP_QUERY_MIME_VERSION = 0;
constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD HTTP_QUERY_CONTENT_TRANSFER_ENCODING = 2;
constexpr DWORD HTTP_QUERY_CONTENT_ID = 3;
constexpr DWORD HTTP_QUERY_CONTENT_DESCRIPTION = 4;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_CONTENT_LANGUAGE = 6;
constexpr DWORD HTTP_QUERY_ALLOW = 7;
constexpr DWORD HTTP_QUERY_PUBLIC = 8;
constexpr DWORD HTTP_QUERY_DATE = 9;
constexpr DWORD HTTP_QUERY_EXPIRES = 10;
constexpr DWORD HTTP_QUERY_LAST_MODIFIED = 11;
constexpr DWORD HTTP_QUERY_MESSAGE_ID = 12;
constexpr DWORD HTTP_QUERY_URI = 13;
constexpr DWORD HTTP_QUERY_DERIVED_FROM = 14;
constexpr DWORD HTTP_QUERY_COST = 15;
constexpr DWORD HTTP_QUERY_LINK = 16;
constexpr DWORD HTTP_QUERY_PRAGMA = 17;
constexpr DWORD HTTP_QUERY_VERSION = 18;           // "HTTP/1.1" of the status line
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;       // "200" of the status line
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;       // "OK" of the status line
constexpr DWORD HTTP_QUERY_RAW_HEADERS = 21;       // lines separated by NUL, ended by two NULs
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;  // lines each ended by CR LF, then CR LF
constexpr DWORD HTTP_QUERY_CONNECTION = 23;
constexpr DWORD HTTP_QUERY_ACCEPT = 24;
constexpr DWORD HTTP_QUERY_ACCEPT_CHARSET = 25;
constexpr DWORD HTTP_QUERY_ACCEPT_ENCODING = 26;
constexpr DWORD HTTP_QUERY_ACCEPT_LANGUAGE = 27;
constexpr DWORD HTTP_QUERY_AUTHORIZATION = 28;
constexpr DWORD HTTP_QUERY_CONTENT_ENCODING = 29;
constexpr DWORD HTTP_QUERY_FORWARDED = 30;
constexpr DWORD HTTP_QUERY_FROM = 31;
constexpr DWORD HTTP_QUERY_IF_MODIFIED_SINCE = 32;
constexpr DWORD HTTP_QUERY_LOCATION = 33;
constexpr DWORD HTTP_QUERY_ORIG_URI = 34;
constexpr DWORD HTTP_QUERY_REFERER = 35;
constexpr DWORD HTTP_QUERY_RETRY_AFTER = 36;
constexpr DWORD HTTP_QUERY_SERVER = 37;
constexpr DWORD HTTP_QUERY_TITLE = 38;
constexpr DWORD HTTP_QUERY_USER_AGENT = 39;
constexpr DWORD HTTP_QUERY_WWW_AUTHENTICATE = 40;
constexpr DWORD HTTP_QUERY_PROXY_AUTHENTICATE = 41;
constexpr DWORD HTTP_QUERY_ACCEPT_RANGES = 42;
constexpr DWORD HTTP_QUERY_SET_COOKIE = 43;
constexpr DWORD HTTP_QUERY_COOKIE = 44;
constexpr DWORD HTTP_QUERY_REQUEST_METHOD = 45;
constexpr DWORD HTTP_QUERY_REFRESH = 46;
constexpr DWORD HTTP_QUERY_CONTENT_DISPOSITION = 47;
constexpr DWORD HTTP_QUERY_AGE = 48;
constexpr DWORD HTTP_QUERY_CACHE_CONTROL = 49;
constexpr DWORD HTTP_QUERY_CONTENT_BASE = 50;
constexpr DWORD HTTP_QUERY_CONTENT_LOCATION = 51;
constexpr DWORD HTTP_QUERY_CONTENT_MD5 = 52;
constexpr DWORD HTTP_QUERY_CONTENT_RANGE = 53;
constexpr DWORD HTTP_QUERY_ETAG = 54;
constexpr DWORD HTTP_QUERY_HOST = 55;
constexpr DWORD HTTP_QUERY_IF_MATCH = 56;
constexpr DWORD HTTP_QUERY_IF_NONE_MATCH = 57;
constexpr DWORD HTTP_QUERY_IF_RANGE = 58;
constexpr DWORD HTTP_QUERY_IF_UNMODIFIED_SINCE = 59;
constexpr DWORD HTTP_QUERY_MAX_FORWARDS = 60;
constexpr DWORD HTTP_QUERY_PROXY_AUTHORIZATION = 61;
constexpr DWORD HTTP_QUERY_RANGE = 62;
constexpr DWORD HTTP_QUERY_TRANSFER_ENCODING = 63;
constexpr DWORD HTTP_QUERY_UPGRADE = 64;
constexpr DWORD HTTP_QUERY_VARY = 65;
constexpr DWORD HTTP_QUERY_VIA = 66;
constexpr DWORD HTTP_QUERY_WARNING = 67;
constexpr DWORD HTTP_QUERY_CUSTOM = 65535;  // the buffer holds the header name on entry
constexpr DWORD HTTP_QUERY_HEADER_MASK = 0x0000FFFF;
constexpr DWORD HTTP_QUERY_MODIFIER_FLAGS_MASK = 0xFFFF0000;
// The value as a 32-bit number (a DWORD buffer). A value that does not fit 32 bits fails with
// ERROR_HTTP_INVALID_HEADER: ask for it with HTTP_QUERY_FLAG_NUMBER64.
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;
// The value as a 64-bit number (a std::uint64_t buffer of 8 bytes); sizes above 4 GiB come
// back whole this way (HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64).
constexpr DWORD HTTP_QUERY_FLAG_NUMBER64 = 0x08000000;
// A date header as a SYSTEMTIME in UTC.
constexpr DWORD HTTP_QUERY_FLAG_SYSTEMTIME = 0x40000000;
// Query the request's own headers instead of the response's.
constexpr DWORD HTTP_QUERY_FLAG_REQUEST_HEADERS = 0x80000000;

// HttpAddRequestHeadersA modifiers.
constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;  // fails if the header exists
constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;         // with REPLACE: add if absent
constexpr DWORD HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000;
constexpr DWORD HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000;
constexpr DWORD HTTP_ADDREQ_FLAG_COALESCE = HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA;
constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;  // an empty value removes it

// InternetQueryOptionA / InternetSetOptionA numbers.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;  // DWORD ms, 0 = no limit
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;     // DWORD ms, accepted
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;  // DWORD ms without data, 0 = no limit
constexpr DWORD INTERNET_OPTION_HANDLE_TYPE = 9;      // DWORD, query only
constexpr DWORD INTERNET_OPTION_USERNAME = 28;        // text
constexpr DWORD INTERNET_OPTION_PASSWORD = 29;        // text
constexpr DWORD INTERNET_OPTION_SECURITY_FLAGS = 31;  // DWORD, SECURITY_FLAG_*
constexpr DWORD INTERNET_OPTION_URL = 34;             // text: the URL after redirects, query only
constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;  // text
constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;  // text
constexpr DWORD INTERNET_OPTION_CONTEXT_VALUE = 45;   // DWORD_PTR
constexpr DWORD INTERNET_OPTION_MAX_CONNS_PER_SERVER = 73;      // DWORD, process-wide
constexpr DWORD INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER = 74;  // DWORD, process-wide
constexpr DWORD INTERNET_OPTION_CLIENT_CERT_CONTEXT = 84;       // bytes, stored only
// This layer's own: DWORD, on a request handle. When the request opens a new connection, this
// many more are opened to the same address at once and held briefly for the process's next
// transfers to that address, which then skip the handshake (0: none).
constexpr DWORD INTERNET_OPTION_OPEN_AHEAD = 0x10001;

constexpr DWORD INTERNET_HANDLE_TYPE_INTERNET = 1;
constexpr DWORD INTERNET_HANDLE_TYPE_CONNECT_FTP = 2;
constexpr DWORD INTERNET_HANDLE_TYPE_CONNECT_HTTP = 4;
constexpr DWORD INTERNET_HANDLE_TYPE_FTP_FIND = 5;
constexpr DWORD INTERNET_HANDLE_TYPE_FTP_FILE = 7;
constexpr DWORD INTERNET_HANDLE_TYPE_HTTP_REQUEST = 13;

// Security flags: each IGNORE flag accepts exactly its kind of certificate failure.
constexpr DWORD SECURITY_FLAG_SECURE = 0x00000001;             // query: the request runs over TLS
constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;  // revocation is not checked
constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
constexpr DWORD SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x00000200;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

// InternetSetFilePointer.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// InternetErrorDlg flags (there is no dialog; see InternetErrorDlg).
constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_NO_UI = 0x08;

// Status callback numbers. The information is: a NUL-terminated text for CONNECTED_TO_SERVER
// (the server address) and REDIRECT (the new URL); a DWORD byte count for RESPONSE_RECEIVED
// and REQUEST_SENT; the HINTERNET for HANDLE_CREATED and HANDLE_CLOSING.
constexpr DWORD INTERNET_STATUS_RESOLVING_NAME = 10;
constexpr DWORD INTERNET_STATUS_NAME_RESOLVED = 11;
constexpr DWORD INTERNET_STATUS_CONNECTING_TO_SERVER = 20;
constexpr DWORD INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
constexpr DWORD INTERNET_STATUS_SENDING_REQUEST = 30;
constexpr DWORD INTERNET_STATUS_REQUEST_SENT = 31;
constexpr DWORD INTERNET_STATUS_RECEIVING_RESPONSE = 40;
constexpr DWORD INTERNET_STATUS_RESPONSE_RECEIVED = 41;
constexpr DWORD INTERNET_STATUS_CLOSING_CONNECTION = 50;
constexpr DWORD INTERNET_STATUS_CONNECTION_CLOSED = 51;
constexpr DWORD INTERNET_STATUS_HANDLE_CREATED = 60;
constexpr DWORD INTERNET_STATUS_HANDLE_CLOSING = 70;
constexpr DWORD INTERNET_STATUS_REQUEST_COMPLETE = 100;
constexpr DWORD INTERNET_STATUS_REDIRECT = 110;

// FTP find records.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr int MAX_PATH = 260;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;    // UTC
  FILETIME ftLastAccessTime;  // UTC
  FILETIME ftLastWriteTime;   // UTC: the modification time the server reports
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];  // NUL-terminated UTF-16
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// Opens a root handle. lpszProxy (access type INTERNET_OPEN_TYPE_PROXY) is a blank-separated
// list of "scheme=host:port" entries ("http=", "https=", "ftp="; a host may carry an http://,
// https:// or ftp:// prefix, which only names the entry) or a bare "host:port" for every
// scheme. Every proxy is an HTTP proxy: HTTP goes through it directly, HTTPS and FTP through a
// CONNECT tunnel. lpszProxyBypass is a blank-, comma- or semicolon-separated list of host
// patterns ("*" and "?" wildcards, "<local>" for names without a dot) reached directly.
// The CA bundle named by the environment variable SSL_CERT_FILE, when set at this call, is
// used instead of the system's for every handle below this root.
HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy,
                        LPCSTR lpszProxyBypass, DWORD dwFlags);
// A server connection. For FTP this logs in at once (a refused login fails with
// ERROR_INTERNET_LOGIN_FAILURE); for HTTP nothing is sent until HttpSendRequestA, and the
// user name and password, when given, answer authentication requests of the server.
HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext);
// Closes a handle from any thread (see the top of this file). Fails with ERROR_INVALID_HANDLE
// for a handle that is not open.
BOOL InternetCloseHandle(HINTERNET hInternet);

// An HTTP request on a connect handle. One request handle is one connection slot: sending it
// again reuses its kept-alive connection. Verb "GET" when none is given; version "HTTP/1.0"
// or "HTTP/1.1" (the default).
HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName,
                           LPCSTR lpszVersion, LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes,
                           DWORD dwFlags, DWORD_PTR dwContext);
// Adds header lines ("Name: value", CR LF separated; dwHeadersLength -1 = NUL-terminated) to
// the request. They stay on the request for every later send. Fails (after handling every
// line) with the error of the last line that could not be added.
BOOL HttpAddRequestHeadersA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                            DWORD dwModifiers);
// Sends the request and returns once the headers of the final response are in: redirects
// (301, 302, 303, 307, 308 with a Location) are followed, at most 10 of them, unless
// INTERNET_FLAG_NO_AUTO_REDIRECT was given. Any status counts as success; the caller reads it
// with HttpQueryInfoA. The body is not read and not decoded: a Content-Encoding the caller
// asked for arrives as sent. A request sent again abandons the unread rest of the previous
// response. lpszHeaders are added to the request (replacing lines of the same name).
//
// Ranges: a request with a "Range" header whose server answers 200 delivers the whole
// resource from its first byte; the layer does not hide this, the status code (200 instead of
// 206) tells the caller, who must refuse such an answer for a ranged read.
BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                      LPVOID lpOptional, DWORD dwOptionalLength);
// Reads a response header (or a request header, with HTTP_QUERY_FLAG_REQUEST_HEADERS). Text:
// on success *lpdwBufferLength is the length without the terminating NUL; a buffer too small
// fails with ERROR_INSUFFICIENT_BUFFER and *lpdwBufferLength the bytes needed including the
// NUL. A missing header fails with ERROR_HTTP_HEADER_NOT_FOUND. lpdwIndex, when given,
// selects among repeated headers and is advanced past the one returned. Before a response
// has arrived every response query fails with ERROR_INTERNET_INCORRECT_HANDLE_STATE.
BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                    LPDWORD lpdwBufferLength, LPDWORD lpdwIndex);
// Reads up to dwNumberOfBytesToRead body bytes into the caller's buffer. Blocks until that
// many bytes are in or the body has ended; TRUE with *lpdwNumberOfBytesRead 0 means the end.
// A body that ends before its announced length fails with ERROR_INTERNET_CONNECTION_ABORTED
// (or _RESET); bytes that arrived before a failure are returned first, the failure comes with
// the next call.
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                      LPDWORD lpdwNumberOfBytesRead);
// InternetReadFileExA: the buffer description (only lpvBuffer and dwBufferLength are used; on
// return dwBufferLength holds the count read) and the flag that forbids waiting.
struct INTERNET_BUFFERSA {
  DWORD dwStructSize = sizeof(INTERNET_BUFFERSA);
  INTERNET_BUFFERSA* Next = nullptr;
  LPCSTR lpcszHeader = nullptr;
  DWORD dwHeadersLength = 0;
  DWORD dwHeadersTotal = 0;
  LPVOID lpvBuffer = nullptr;
  DWORD dwBufferLength = 0;
  DWORD dwBufferTotal = 0;
  DWORD dwOffsetLow = 0;
  DWORD dwOffsetHigh = 0;
};
using LPINTERNET_BUFFERSA = INTERNET_BUFFERSA*;
constexpr DWORD IRF_NO_WAIT = 0x00000008;
// As InternetReadFile into lpBuffersOut->lpvBuffer. With IRF_NO_WAIT it never waits and never
// touches the network: it returns the body bytes already received and held by the layer, up
// to the length asked for, possibly none (which then does not mean the end of the body); a
// failure of the exchange is left for the next waiting read. Cheap enough to call from any
// thread that owns the handle before handing a waiting read to another thread.
BOOL InternetReadFileExA(HINTERNET hFile, LPINTERNET_BUFFERSA lpBuffersOut, DWORD dwFlags,
                         DWORD_PTR dwContext);
// Moves the read position of a request or FTP file. FILE_END succeeds, with the body length,
// only when that length is known and the server accepts byte ranges (Accept-Ranges: bytes or
// a 206 answer); the next read then returns 0. FILE_BEGIN / FILE_CURRENT may move forward
// (the bytes between are skipped) or stay; moving back before the bytes already read fails
// with ERROR_INTERNET_INVALID_OPERATION. Returns the new position's low 32 bits (high 32 bits
// in *lpDistanceToMoveHigh when given) or INVALID_SET_FILE_POINTER.
DWORD InternetSetFilePointer(HINTERNET hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                             DWORD dwMoveMethod, DWORD_PTR dwContext);

// Options. hInternet nullptr addresses the process-wide options (MAX_CONNS_*: stored and
// returned; every request handle has its own connection, so they limit nothing). Handle
// options are inherited by handles created below afterwards. Text options: the query fails
// with ERROR_INSUFFICIENT_BUFFER and the length needed including the NUL when too small.
BOOL InternetQueryOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                          LPDWORD lpdwBufferLength);
BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength);

// FTP. Paths starting with "/" are absolute, others relative to the login folder. Each call
// keeps the server's last reply for InternetGetLastResponseInfoA on the calling thread; a
// refusal by the server fails with ERROR_INTERNET_EXTENDED_ERROR.
//
// Opens a file for reading (GENERIC_READ; writing is not supported) and returns once the
// server has started the transfer.
HINTERNET FtpOpenFileA(HINTERNET hConnect, LPCSTR lpszFileName, DWORD dwAccess, DWORD dwFlags,
                       DWORD_PTR dwContext);
// The size of an open FTP file: low 32 bits returned, high 32 bits in *lpdwFileSizeHigh.
// INVALID_FILE_SIZE with the last error set when the server did not tell it.
DWORD FtpGetFileSize(HINTERNET hFile, LPDWORD lpdwFileSizeHigh);
// The first entry matching the search text: a file path gives that file (with its
// modification time); a folder path ending in "/", an empty text or a pattern with "*" or "?"
// in its last part lists the folder. No match fails with ERROR_NO_MORE_FILES.
HINTERNET FtpFindFirstFileW(HINTERNET hConnect, LPCWSTR lpszSearchFile,
                            LPWIN32_FIND_DATAW lpFindFileData, DWORD dwFlags, DWORD_PTR dwContext);
// The next entry of a find handle (a WIN32_FIND_DATAW); ERROR_NO_MORE_FILES after the last.
BOOL InternetFindNextFileW(HINTERNET hFind, LPVOID lpvFindData);
BOOL FtpDeleteFileA(HINTERNET hConnect, LPCSTR lpszFileName);
BOOL FtpRemoveDirectoryA(HINTERNET hConnect, LPCSTR lpszDirectory);
// The last FTP server reply received by the calling thread: *lpdwError its code, the text its
// lines joined by CR LF. With no buffer or one too small: ERROR_INSUFFICIENT_BUFFER and
// *lpdwBufferLength the bytes needed including the NUL (0 and TRUE when there is no text).
BOOL InternetGetLastResponseInfoA(LPDWORD lpdwError, LPSTR lpszBuffer, LPDWORD lpdwBufferLength);

// This layer's own: starts dwCount TCP connections (at most TOpenAhead's bound) to the server
// of an http or https URL ahead of the process's first requests to it, so their handshakes
// cross the network while the requests are being prepared; the process's next transfers that
// connect straight to that address take them (see INTERNET_OPTION_OPEN_AHEAD). A host name is
// resolved on a thread of its own; the call returns at once. Fails with
// ERROR_INTERNET_UNRECOGNIZED_SCHEME for another URL, and with ERROR_NOT_SUPPORTED where
// the transfers would not connect straight to the server (a proxy named by the environment,
// which serves every host but loopback): nothing is opened there.
BOOL InternetOpenAheadA(LPCSTR lpszUrl, DWORD dwCount);

// Cookies: one process-wide store in memory, shared by every handle (requests send the
// matching cookies and store those the server sets, unless INTERNET_FLAG_NO_COOKIES).
// InternetSetCookieA takes "value[; attributes]" with a name, or "name=value[; attributes]"
// without; attributes are expires, max-age, domain, path, secure. InternetGetCookieA gives
// "name=value; name2=value2" for a URL (lpszCookieName is not used); no buffer asks for the
// length (bytes including the NUL); no cookie fails with ERROR_NO_MORE_ITEMS.
BOOL InternetSetCookieA(LPCSTR lpszUrl, LPCSTR lpszCookieName, LPCSTR lpszCookieData);
BOOL InternetGetCookieA(LPCSTR lpszUrl, LPCSTR lpszCookieName, LPSTR lpszCookieData,
                        LPDWORD lpdwSize);

// Installs the status callback of a handle; handles created below it afterwards inherit it.
// The callback runs on the thread making the call, outside every lock of the layer. Returns
// the previous callback (nullptr if none), or INTERNET_INVALID_STATUS_CALLBACK.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnCallback);

// There is no error dialog: always ERROR_CANCELLED, nothing changes.
DWORD InternetErrorDlg(LPVOID hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags,
                       LPVOID* lppvData);
