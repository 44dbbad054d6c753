#include "interface.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vesperin {

std::string findInterfaceIpv4(const std::string& name) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";

  std::string result;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (name != entry->ifa_name) continue;
    if (entry->ifa_addr->sa_family != AF_INET) continue;

    char host[NI_MAXHOST];
    std::memset(host, 0, sizeof host);
    if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      result = host;
      break;
    }
  }
  freeifaddrs(list);
  return result;
}

}  // namespace vesperin
