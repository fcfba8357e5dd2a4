// The interface list rather than the host name: resolving the name gives the
// 127.0.1.1 that Debian writes into /etc/hosts, which no peer can reach.
#include "runtime/host/host_ifaddr.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

bool host_first_ipv4(uint8_t out[4])
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP))
            continue;
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        uint8_t ip[4];
        std::memcpy(ip, &in->sin_addr.s_addr, 4);
        if (ip[0] == 127)
            continue;
        std::memcpy(out, ip, 4);
        found = true;
    }
    freeifaddrs(list);
    return found;
}
