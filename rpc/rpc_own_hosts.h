// The names a request's Host header may give for this machine when the listener listens on
// every address: the addresses of its network interfaces (IPv6 ones in brackets, without a
// zone) and its host name, in lower case. A Host naming anything else still points at a
// foreign name (DNS rebinding) and is refused.
//
// Threads: any.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> OwnHostNames();
