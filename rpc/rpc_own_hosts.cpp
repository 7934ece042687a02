/*
 * Gathers the names this machine answers to: each interface address as text, with IPv6 ones
 * wrapped in brackets so a ":port" can follow as in a Host header, plus the lowered host name,
 * sorted and with repeats removed.
 */
#include "rpc/rpc_own_hosts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

#include "platform/rtl/ascii_case.h"

std::vector<std::string> OwnHostNames() {
  std::vector<std::string> names;
  ifaddrs* list = nullptr;
  // When getifaddrs fails, only the host name is returned; freeifaddrs runs only after a
  // successful call.
  if (::getifaddrs(&list) == 0) {
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (entry->ifa_addr->sa_family == AF_INET) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) names.emplace_back(text);
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text))
          names.push_back("[" + std::string(text) + "]");
      }
    }
    ::freeifaddrs(list);
  }
  // Reading one byte less than the buffer keeps host[255] zero, so a cut-off name still ends.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
    names.push_back(LowerAscii(host));
  // std::unique drops only adjacent repeats, so the sort must come first; an address shared by two
  // interfaces then appears once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}
