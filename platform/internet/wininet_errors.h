// Error numbers of the internet layer and their message texts (our own wording). The numbers
// keep the values the engine was written against, so stored codes and tests compare by value.
#pragma once

#include "platform/kernel/win_types.h"

// 12001-12019: handles, URLs and options.
constexpr DWORD INTERNET_ERROR_BASE = 12000;
constexpr DWORD ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_PROTOCOL_NOT_FOUND = 12008;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
constexpr DWORD ERROR_INTERNET_OPTION_NOT_SETTABLE = 12011;
constexpr DWORD ERROR_INTERNET_SHUTDOWN = 12012;
constexpr DWORD ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
constexpr DWORD ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr DWORD ERROR_INTERNET_INVALID_OPERATION = 12016;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
// 12029-12057: connections, security and certificates.
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_FORCE_RETRY = 12032;
constexpr DWORD ERROR_INTERNET_INVALID_PROXY_REQUEST = 12033;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr DWORD ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057;
// 12110-12111: FTP.
constexpr DWORD ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
constexpr DWORD ERROR_FTP_DROPPED = 12111;
// 12150-12182: HTTP.
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_DOWNLEVEL_SERVER = 12151;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;
constexpr DWORD ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;
constexpr DWORD ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr DWORD ERROR_HTTP_NOT_REDIRECTED = 12160;
constexpr DWORD ERROR_INTERNET_DECODING_FAILED = 12175;
constexpr DWORD ERROR_HTTP_HEADER_SIZE_OVERFLOW = 12182;

// The text of an internet-layer error number, or nullptr for a number outside the table.
inline const char* WinInetErrorMessage(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_OUT_OF_HANDLES:
      return "No more handles could be generated at this time";
    case ERROR_INTERNET_TIMEOUT:
      return "The request has timed out";
    case ERROR_INTERNET_EXTENDED_ERROR:
      return "An extended error was returned from the server";
    case ERROR_INTERNET_INTERNAL_ERROR:
      return "An internal error has occurred";
    case ERROR_INTERNET_INVALID_URL:
      return "The URL is invalid";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
      return "The URL scheme could not be recognized, or is not supported";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "The server name could not be resolved";
    case ERROR_INTERNET_PROTOCOL_NOT_FOUND:
      return "A protocol with the required capabilities was not found";
    case ERROR_INTERNET_INVALID_OPTION:
      return "The option is invalid";
    case ERROR_INTERNET_BAD_OPTION_LENGTH:
      return "The length of the option is incorrect for the option type";
    case ERROR_INTERNET_OPTION_NOT_SETTABLE:
      return "The option value cannot be set";
    case ERROR_INTERNET_SHUTDOWN:
      return "The internet layer is being shut down";
    case ERROR_INTERNET_INCORRECT_USER_NAME:
      return "The user name was not allowed";
    case ERROR_INTERNET_INCORRECT_PASSWORD:
      return "The password was not allowed";
    case ERROR_INTERNET_LOGIN_FAILURE:
      return "The login request was denied";
    case ERROR_INTERNET_INVALID_OPERATION:
      return "The requested operation is invalid";
    case ERROR_INTERNET_OPERATION_CANCELLED:
      return "The operation was cancelled";
    case ERROR_INTERNET_INCORRECT_HANDLE_TYPE:
      return "The type of handle supplied is incorrect for this operation";
    case ERROR_INTERNET_INCORRECT_HANDLE_STATE:
      return "The handle is in the wrong state for the requested operation";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "The attempt to connect to the server failed";
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return "The connection with the server has been terminated";
    case ERROR_INTERNET_CONNECTION_RESET:
      return "The connection with the server has been reset";
    case ERROR_INTERNET_FORCE_RETRY:
      return "The request must be sent again";
    case ERROR_INTERNET_INVALID_PROXY_REQUEST:
      return "The request to the proxy was invalid";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return "The server certificate has expired or is not yet valid";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "The server certificate does not match the host name";
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
      return "The server requests a client certificate";
    case ERROR_INTERNET_INVALID_CA:
      return "The server certificate was issued by an unknown authority";
    case ERROR_INTERNET_SEC_CERT_ERRORS:
      return "The server certificate has errors";
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return "The revocation state of the server certificate could not be checked";
    case ERROR_FTP_TRANSFER_IN_PROGRESS:
      return "An FTP transfer is already in progress on this connection";
    case ERROR_FTP_DROPPED:
      return "The FTP operation was not completed because the session was aborted";
    case ERROR_HTTP_HEADER_NOT_FOUND:
      return "The requested header could not be located";
    case ERROR_HTTP_DOWNLEVEL_SERVER:
      return "The server did not return any headers";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_HTTP_INVALID_HEADER:
      return "The supplied header is invalid";
    case ERROR_HTTP_INVALID_QUERY_REQUEST:
      return "The request made to query the headers is invalid";
    case ERROR_HTTP_HEADER_ALREADY_EXISTS:
      return "The header could not be added because it already exists";
    case ERROR_HTTP_REDIRECT_FAILED:
      return "The redirection failed";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "The secure channel could not be established";
    case ERROR_HTTP_NOT_REDIRECTED:
      return "The request was not redirected";
    case ERROR_HTTP_HEADER_SIZE_OVERFLOW:
      return "The server's response headers are larger than the client accepts";
    case ERROR_INTERNET_DECODING_FAILED:
      return "The content could not be decoded";
    default:
      return nullptr;
  }
}
