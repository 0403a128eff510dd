// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/connection_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// Finds which of the given interfaces carry a connection that a reset should not cut: a default
// route of IPv4 or IPv6, or the local address of the SSH session this process runs in.
// guarded_connections reads the kernel's route tables and SSH_CONNECTION, turns the SSH address
// into interface names and then matches by name. The parsers for the routes and the SSH text take
// strings, so they can be used without the system files.
constexpr unsigned long RTF_UP_FLAG = 0x0001;
constexpr unsigned long RTF_REJECT_FLAG = 0x0200;

bool usable_route(const std::string &flags_hex) {
    // The flags are hexadecimal: "0003" has the up bit and no reject bit and counts, "0201" has
    // both and does not.
    unsigned long flags = std::strtoul(flags_hex.c_str(), nullptr, 16);
    return (flags & RTF_UP_FLAG) && !(flags & RTF_REJECT_FLAG);
}

std::vector<std::string> words_of(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string file_text(const char *path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An address as family and bytes; an IPv4-mapped IPv6 address is IPv4.
struct Address {
    int family = 0;
    unsigned char bytes[16] = {};
    // All 16 bytes are compared, so the 12 that an IPv4 address leaves unused have to stay zero.
    bool operator==(const Address &o) const {
        return family == o.family && std::memcmp(bytes, o.bytes, 16) == 0;
    }
};

std::optional<Address> parse_address(const std::string &text) {
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET;
        return a;
    }
    if (inet_pton(AF_INET6, text.c_str(), a.bytes) != 1)
        return std::nullopt;
    a.family = AF_INET6;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // ::ffff:a.b.c.d becomes the four bytes a, b, c, d with the rest cleared, so it equals the
    // same address listed by getifaddrs as IPv4. The prefix has to be checked before the bytes are
    // moved over it.
    if (std::memcmp(a.bytes, mapped, 12) == 0) {
        std::memmove(a.bytes, a.bytes + 12, 4);
        std::memset(a.bytes + 4, 0, 12);
        a.family = AF_INET;
    }
    return a;
}

std::optional<Address> address_of(const sockaddr *sa) {
    Address a;
    // getifaddrs may list an interface with a null address, hence the test of the pointer first.
    if (sa && sa->sa_family == AF_INET) {
        a.family = AF_INET;
        std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, 4);
        return a;
    }
    if (sa && sa->sa_family == AF_INET6) {
        a.family = AF_INET6;
        std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, 16);
        return a;
    }
    return std::nullopt;
}

struct IfaddrsFree {
    void operator()(ifaddrs *a) const { freeifaddrs(a); }
};

// Interfaces holding the address (an IPv4 label "eth0:1" counts as eth0).
std::set<std::string> interfaces_with(const Address &wanted) {
    std::set<std::string> names;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return names;
    std::unique_ptr<ifaddrs, IfaddrsFree> owner(list);
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        auto a = address_of(i->ifa_addr);
        if (a && *a == wanted && i->ifa_name) {
            std::string name = i->ifa_name;
            names.insert(name.substr(0, name.find(':')));
        }
    }
    return names;
}

} // namespace

std::set<std::string> default_route_interfaces(const std::string &ipv4_routes,
                                               const std::string &ipv6_routes) {
    std::set<std::string> names;
    std::istringstream v4(ipv4_routes);
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., after a heading.
    for (std::string line; std::getline(v4, line);) {
        auto w = words_of(line);
        // Destination and mask both have to be zero: a route to the lower half of the address
        // space also has destination zero, but not mask zero. The heading line drops out here
        // because its second word is not a row of zeros.
        if (w.size() >= 8 && w[1] == "00000000" && w[7] == "00000000" && usable_route(w[3]))
            names.insert(w[0]);
    }
    std::istringstream v6(ipv6_routes);
    // Destination, its prefix length, source, its length, next hop, metric,
    // reference count, use, flags, interface.
    for (std::string line; std::getline(v6, line);) {
        auto w = words_of(line);
        if (w.size() >= 10 && w[0] == std::string(32, '0') && w[1] == "00" && usable_route(w[8]))
            names.insert(w[9]);
    }
    names.erase("lo");
    return names;
}

std::optional<std::string> ssh_local_address(const std::string &ssh_connection) {
    auto w = words_of(ssh_connection);
    if (w.size() != 4)
        return std::nullopt;
    // The four words are client address, client port, local address and local port. A zone is cut
    // off, "fe80::1%eth0" to "fe80::1", because inet_pton does not take one.
    return w[2].substr(0, w[2].find('%'));
}

std::vector<std::string> guarded_connections(const std::vector<std::string> &interfaces) {
    std::vector<std::string> reasons;
    const std::set<std::string> routes =
        default_route_interfaces(file_text("/proc/net/route"), file_text("/proc/net/ipv6_route"));
    std::set<std::string> ssh;
    std::string ssh_address;
    const char *connection = std::getenv("SSH_CONNECTION");
    if (auto local = ssh_local_address(connection ? connection : "")) {
        if (auto parsed = parse_address(*local)) {
            ssh = interfaces_with(*parsed);
            ssh_address = *local;
        }
    }
    // card_interfaces also lists stacked interfaces, so a default route on bond0 guards the card
    // whose eth0 lies below it. One name can give two reasons, one for the route and one for SSH.
    for (const std::string &name : interfaces) {
        if (routes.count(name))
            reasons.push_back(name + " carries the default route");
        if (ssh.count(name))
            reasons.push_back(name + " holds " + ssh_address +
                              ", the local address of this SSH connection");
    }
    return reasons;
}
