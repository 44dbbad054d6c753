#include "interface.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vesperin {
namespace {

// The system's list of interface addresses, freed when the holder goes.
class InterfaceAddresses {
 public:
  InterfaceAddresses() {
    if (getifaddrs(&list) != 0) list = nullptr;
  }
  ~InterfaceAddresses() {
    if (list != nullptr) freeifaddrs(list);
  }
  InterfaceAddresses(const InterfaceAddresses&) = delete;
  InterfaceAddresses& operator=(const InterfaceAddresses&) = delete;

  // The first entry, or null when the list could not be had or is empty.
  const ifaddrs* first() const { return list; }

 private:
  ifaddrs* list = nullptr;
};

}  // namespace

std::string findInterfaceIpv4(const std::string& name) {
  const InterfaceAddresses addresses;
  for (const ifaddrs* entry = addresses.first(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    if (name != entry->ifa_name) continue;
    if (entry->ifa_addr->sa_family != AF_INET) continue;

    char host[NI_MAXHOST];
    std::memset(host, 0, sizeof host);
    if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      return host;
    }
  }
  return "";
}

}  // namespace vesperin
