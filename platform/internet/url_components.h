// Splitting a URL into its parts and composing one from parts, through one URL_COMPONENTS
// record. Pure text work: nothing here touches the network, and both calls may run on any
// thread (they only set the calling thread's last error).
#pragma once

#include "platform/kernel/system_errors.h"

// Scheme numbers. The engine's URL type takes 0..7 of them as its own ordinals.
enum INTERNET_SCHEME : int {
  INTERNET_SCHEME_PARTIAL = -2,
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_GOPHER = 2,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
  INTERNET_SCHEME_FILE = 5,
  INTERNET_SCHEME_NEWS = 6,
  INTERNET_SCHEME_MAILTO = 7,
  INTERNET_SCHEME_SOCKS = 8,
  INTERNET_SCHEME_JAVASCRIPT = 9,
  INTERNET_SCHEME_VBSCRIPT = 10,
  INTERNET_SCHEME_RES = 11,
  INTERNET_SCHEME_FIRST = INTERNET_SCHEME_FTP,
  INTERNET_SCHEME_LAST = INTERNET_SCHEME_RES,
};

constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
constexpr INTERNET_PORT INTERNET_DEFAULT_GOPHER_PORT = 70;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr INTERNET_PORT INTERNET_DEFAULT_SOCKS_PORT = 1080;

// Customary buffer sizes for the parts, terminating zero included.
constexpr DWORD INTERNET_MAX_SCHEME_LENGTH = 32;
constexpr DWORD INTERNET_MAX_HOST_NAME_LENGTH = 256;
constexpr DWORD INTERNET_MAX_USER_NAME_LENGTH = 128;
constexpr DWORD INTERNET_MAX_PASSWORD_LENGTH = 128;
constexpr DWORD INTERNET_MAX_PORT_NUMBER_LENGTH = 5;
constexpr DWORD INTERNET_MAX_PORT_NUMBER_VALUE = 65535;
constexpr DWORD INTERNET_MAX_PATH_LENGTH = 2048;

// Flags. On cracking, ICU_DECODE and ICU_ESCAPE both turn %XX escapes of the user name,
// password, path and extra information into their bytes (parts must go to caller buffers;
// "%00" stays escaped so a part never holds a zero byte). On composing, ICU_ESCAPE
// percent-encodes spaces, "%"-free unsafe bytes (controls are refused anyway) and bytes
// 128..255 of the path and extra information.
constexpr DWORD ICU_ESCAPE = 0x80000000u;
constexpr DWORD ICU_DECODE = 0x10000000u;

// One URL as parts. For each text part the pointer and length work as a pair:
// - cracking: length 0 means "not wanted" (pointer and length are left alone); a non-null
//   pointer with a nonzero length is a caller buffer of that many chars, which receives the
//   part and a terminating zero, the length then becoming the part's length without the zero;
//   a null pointer with a nonzero length asks for a pointer into the cracked text and the
//   part's length (a part the URL lacks gives a pointer to where it would be, length 0).
// - composing: a null pointer means the part is absent; otherwise a length of 0 means the
//   text is zero-terminated.
// dwStructSize must be sizeof(URL_COMPONENTSA).
struct URL_COMPONENTSA {
  DWORD dwStructSize;
  LPSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPSTR lpszUserName;
  DWORD dwUserNameLength;
  LPSTR lpszPassword;
  DWORD dwPasswordLength;
  LPSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};
using URL_COMPONENTS = URL_COMPONENTSA;
using LPURL_COMPONENTSA = URL_COMPONENTSA*;
using LPURL_COMPONENTS = URL_COMPONENTSA*;

// Splits lpszUrl (dwUrlLength chars, or zero-terminated when 0) into the parts the record
// asks for. Sets nScheme (INTERNET_SCHEME_UNKNOWN for an unknown "name://" scheme) and nPort
// (the scheme's default port when the URL names none). Blanks and control characters at
// either end are ignored.
// Fails with the last error set to
// - ERROR_INVALID_PARAMETER: no text or record, a wrong dwStructSize, or a decode flag with a
//   part asked for as a pointer;
// - ERROR_INTERNET_UNRECOGNIZED_SCHEME: the text does not begin with a scheme (or begins with
//   an unknown one not followed by "//"), e.g. "www.example.com/file";
// - ERROR_INTERNET_INVALID_URL: a control character inside the text, a port that is not
//   1..65535, or no host where the scheme needs one;
// - ERROR_INSUFFICIENT_BUFFER: a part does not fit its buffer; that part's length is set to
//   the size it needs, terminating zero included. Parts before it have been filled.
BOOL InternetCrackUrlA(LPCSTR lpszUrl, DWORD dwUrlLength, DWORD dwFlags,
                       LPURL_COMPONENTSA lpUrlComponents);

// Composes a URL from the record into lpszUrl, a buffer of *lpdwUrlLength chars. The scheme
// is lpszScheme when given, else the name of nScheme; the port is written only when it is
// nonzero and not the scheme's default; the password only with a user name. The "//" form
// is used unless the scheme allows the opaque one ("mailto:a@b", "file:name") and nothing
// needs it; after "//" a path not beginning with "/" gets one. Cracking the result gives the
// parts back. On success *lpdwUrlLength is the URL's length without the terminating zero.
// Fails with the last error set to
// - ERROR_INVALID_PARAMETER: no record or length, or a wrong dwStructSize;
// - ERROR_INTERNET_UNRECOGNIZED_SCHEME: neither a scheme text nor a known scheme number;
// - ERROR_INTERNET_INVALID_URL: a control character in a part, or a host containing a
//   character that would end it ("/", "?", "#", "@", blank);
// - ERROR_INSUFFICIENT_BUFFER: no buffer or too small; *lpdwUrlLength is then the size
//   needed, terminating zero included, and the buffer is not touched.
BOOL InternetCreateUrlA(LPURL_COMPONENTSA lpUrlComponents, DWORD dwFlags, LPSTR lpszUrl,
                        LPDWORD lpdwUrlLength);
