// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/connection_guard.h"

#include <gtest/gtest.h>

namespace {

// Checks which interfaces are read out of route table texts, and which address out of an
// SSH_CONNECTION value. The helpers v4 and v6 each build one route line in the kernel's layout,
// and the cases join such lines into whole texts, so the machine's own routes play no part. IPv4
// text begins with this heading line, while IPv6 text has none.
const std::string V4_HEADING =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string v4(const std::string &iface, const std::string &dest, const std::string &flags,
               const std::string &mask) {
    return iface + "\t" + dest + "\t0102A8C0\t" + flags + "\t0\t0\t0\t" + mask + "\t0\t0\t0\n";
}

// The prefix length is hexadecimal too: "20" means /32. The interface name comes last here, not
// first as in the IPv4 table.
std::string v6(const std::string &dest, const std::string &len, const std::string &flags,
               const std::string &iface) {
    return dest + " " + len + " " + std::string(32, '0') + " 00 " + std::string(32, '0') +
           " 00000400 00000001 00000000 " + flags + "     " + iface + "\n";
}

const std::string ZERO6 = std::string(32, '0');

TEST(ConnectionGuard, DefaultRouteInterfaces) {
    struct Case {
        const char *what;
        std::string ipv4, ipv6;
        std::set<std::string> expected;
    } cases[] = {
        {"an IPv4 default route",
         V4_HEADING + v4("eth0", "00000000", "0003", "00000000"),
         "",
         {"eth0"}},
        {"a subnet route is none", V4_HEADING + v4("eth0", "000200C0", "0001", "00FFFFFF"), "", {}},
        // 0.0.0.0/24 is not a default route although its destination is 0.
        {"destination 0 with a mask",
         V4_HEADING + v4("eth0", "00000000", "0001", "00FFFFFF"),
         "",
         {}},
        {"a route that is not up", V4_HEADING + v4("eth0", "00000000", "0000", "00000000"), "", {}},
        {"a reject route", V4_HEADING + v4("eth0", "00000000", "0201", "00000000"), "", {}},
        {"an IPv6 default route", "", v6(ZERO6, "00", "00000003", "eth1"), {"eth1"}},
        // The kernel's own unreachable routes on lo.
        {"IPv6 reject routes on lo", "", v6(ZERO6, "00", "00200200", "lo"), {}},
        {"an IPv6 prefix is none",
         "",
         v6("20010db8" + std::string(24, '0'), "20", "00000001", "eth1"),
         {}},
        {"both, two interfaces",
         V4_HEADING + v4("eth0", "00000000", "0003", "00000000") +
             v4("bond0", "00000000", "0003", "00000000"),
         v6(ZERO6, "00", "00000003", "eth0"),
         {"eth0", "bond0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The result is a set, so eth0 with a default route in both tables is expected once.
        EXPECT_EQ(default_route_interfaces(c.ipv4, c.ipv6), c.expected);
    }
}

TEST(ConnectionGuard, SshLocalAddress) {
    EXPECT_EQ(ssh_local_address("203.0.113.5 50122 192.0.2.20 22"), "192.0.2.20");
    EXPECT_EQ(ssh_local_address("2001:db8::5 50122 fe80::1%eth0 22"), "fe80::1");
    EXPECT_EQ(ssh_local_address(""), std::nullopt);
    // Without a third field the result is nullopt, not the client's address.
    EXPECT_EQ(ssh_local_address("203.0.113.5 50122"), std::nullopt);
}

} // namespace
