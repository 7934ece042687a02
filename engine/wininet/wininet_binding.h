// The engine's one way into the internet layer: its handle functions and its URL cracker.
// The layer is linked in, so the functions are called directly; nothing is loaded or resolved
// at run time and no call can fail for want of a binding.
//
// The two layer headers both declare the default port numbers. Until they share one
// declaration, the URL header's copies are included under other names here, so an engine
// file may use both headers.
#pragma once

#define INTERNET_INVALID_PORT_NUMBER URL_COMPONENTS_INVALID_PORT_NUMBER
#define INTERNET_DEFAULT_FTP_PORT URL_COMPONENTS_DEFAULT_FTP_PORT
#define INTERNET_DEFAULT_HTTP_PORT URL_COMPONENTS_DEFAULT_HTTP_PORT
#define INTERNET_DEFAULT_HTTPS_PORT URL_COMPONENTS_DEFAULT_HTTPS_PORT
#include "platform/internet/url_components.h"
#undef INTERNET_INVALID_PORT_NUMBER
#undef INTERNET_DEFAULT_FTP_PORT
#undef INTERNET_DEFAULT_HTTP_PORT
#undef INTERNET_DEFAULT_HTTPS_PORT

#include "platform/internet/wininet.h"
