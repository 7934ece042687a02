// The internet layer's error numbers (WinInet's 12001-12182 range) with their texts, one
// entry per number: WININET_ERROR(name, number, text). The numbers keep the values the engine
// was written against, so stored codes and tests compare by value; the texts are our own
// wording. wininet_errors.h includes this list to make both the constants and the texts; it
// has no include guard on purpose.

// 12001-12019: handles, URLs and options.
WININET_ERROR(ERROR_INTERNET_OUT_OF_HANDLES, 12001,
              "No more handles could be generated at this time")
WININET_ERROR(ERROR_INTERNET_TIMEOUT, 12002, "The request has timed out")
WININET_ERROR(ERROR_INTERNET_EXTENDED_ERROR, 12003,
              "An extended error was returned from the server")
WININET_ERROR(ERROR_INTERNET_INTERNAL_ERROR, 12004, "An internal error has occurred")
WININET_ERROR(ERROR_INTERNET_INVALID_URL, 12005, "The URL is invalid")
WININET_ERROR(ERROR_INTERNET_UNRECOGNIZED_SCHEME, 12006,
              "The URL scheme could not be recognized, or is not supported")
WININET_ERROR(ERROR_INTERNET_NAME_NOT_RESOLVED, 12007, "The server name could not be resolved")
WININET_ERROR(ERROR_INTERNET_PROTOCOL_NOT_FOUND, 12008,
              "A protocol with the required capabilities was not found")
WININET_ERROR(ERROR_INTERNET_INVALID_OPTION, 12009, "The option is invalid")
WININET_ERROR(ERROR_INTERNET_BAD_OPTION_LENGTH, 12010,
              "The length of the option is incorrect for the option type")
WININET_ERROR(ERROR_INTERNET_OPTION_NOT_SETTABLE, 12011, "The option value cannot be set")
WININET_ERROR(ERROR_INTERNET_SHUTDOWN, 12012, "The internet layer is being shut down")
WININET_ERROR(ERROR_INTERNET_INCORRECT_USER_NAME, 12013, "The user name was not allowed")
WININET_ERROR(ERROR_INTERNET_INCORRECT_PASSWORD, 12014, "The password was not allowed")
WININET_ERROR(ERROR_INTERNET_LOGIN_FAILURE, 12015, "The login request was denied")
WININET_ERROR(ERROR_INTERNET_INVALID_OPERATION, 12016, "The requested operation is invalid")
WININET_ERROR(ERROR_INTERNET_OPERATION_CANCELLED, 12017, "The operation was cancelled")
WININET_ERROR(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, 12018,
              "The type of handle supplied is incorrect for this operation")
WININET_ERROR(ERROR_INTERNET_INCORRECT_HANDLE_STATE, 12019,
              "The handle is in the wrong state for the requested operation")
// 12029-12057: connections, security and certificates.
WININET_ERROR(ERROR_INTERNET_CANNOT_CONNECT, 12029, "The attempt to connect to the server failed")
WININET_ERROR(ERROR_INTERNET_CONNECTION_ABORTED, 12030,
              "The connection with the server has been terminated")
WININET_ERROR(ERROR_INTERNET_CONNECTION_RESET, 12031,
              "The connection with the server has been reset")
WININET_ERROR(ERROR_INTERNET_FORCE_RETRY, 12032, "The request must be sent again")
WININET_ERROR(ERROR_INTERNET_INVALID_PROXY_REQUEST, 12033, "The request to the proxy was invalid")
WININET_ERROR(ERROR_INTERNET_SEC_CERT_DATE_INVALID, 12037,
              "The server certificate has expired or is not yet valid")
WININET_ERROR(ERROR_INTERNET_SEC_CERT_CN_INVALID, 12038,
              "The server certificate does not match the host name")
WININET_ERROR(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, 12044,
              "The server requests a client certificate")
WININET_ERROR(ERROR_INTERNET_INVALID_CA, 12045,
              "The server certificate was issued by an unknown authority")
WININET_ERROR(ERROR_INTERNET_SEC_CERT_ERRORS, 12055, "The server certificate has errors")
WININET_ERROR(ERROR_INTERNET_SEC_CERT_REV_FAILED, 12057,
              "The revocation state of the server certificate could not be checked")
// 12110-12111: FTP.
WININET_ERROR(ERROR_FTP_TRANSFER_IN_PROGRESS, 12110,
              "An FTP transfer is already in progress on this connection")
WININET_ERROR(ERROR_FTP_DROPPED, 12111,
              "The FTP operation was not completed because the session was aborted")
// 12150-12182: HTTP.
WININET_ERROR(ERROR_HTTP_HEADER_NOT_FOUND, 12150, "The requested header could not be located")
WININET_ERROR(ERROR_HTTP_DOWNLEVEL_SERVER, 12151, "The server did not return any headers")
WININET_ERROR(ERROR_HTTP_INVALID_SERVER_RESPONSE, 12152, "The server response could not be parsed")
WININET_ERROR(ERROR_HTTP_INVALID_HEADER, 12153, "The supplied header is invalid")
WININET_ERROR(ERROR_HTTP_INVALID_QUERY_REQUEST, 12154,
              "The request made to query the headers is invalid")
WININET_ERROR(ERROR_HTTP_HEADER_ALREADY_EXISTS, 12155,
              "The header could not be added because it already exists")
WININET_ERROR(ERROR_HTTP_REDIRECT_FAILED, 12156, "The redirection failed")
WININET_ERROR(ERROR_INTERNET_SECURITY_CHANNEL_ERROR, 12157,
              "The secure channel could not be established")
WININET_ERROR(ERROR_HTTP_NOT_REDIRECTED, 12160, "The request was not redirected")
WININET_ERROR(ERROR_INTERNET_DECODING_FAILED, 12175, "The content could not be decoded")
WININET_ERROR(ERROR_HTTP_HEADER_SIZE_OVERFLOW, 12182,
              "The server's response headers are larger than the client accepts")
