// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/connection_guard.h"

#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace {

// Checks the guard logic on hand-built data, so no kernel, card or SSH session is needed. The
// small builders make links and routes, links() joins them into one fixed topology, and the route
// cases run against it with CARD as the devices about to go down. The remaining tests feed rules,
// looping links and SSH_CONNECTION texts straight to the functions that read them. Devices refer
// to each other by interface index, so a change to an index in links() must be followed in CARD
// and in the cases.
Link device(int index, const std::string &name, int lower = 0, int master = 0) {
    Link l;
    l.index = index;
    l.name = name;
    l.lower = lower;
    l.master = master;
    return l;
}

// The devices are the route's own output interfaces, while nexthop ids lead to devices only
// through the case's nexthop list. A route given ids and an empty device list therefore tests that
// lookup alone.
Route route(int family, const std::string &dst, int length, std::vector<int> devices,
            uint32_t table = RT_TABLE_MAIN, std::vector<uint32_t> nexthops = {}) {
    Route r;
    r.family = family;
    r.destination = dst;
    r.prefix_length = length;
    r.table = table;
    r.devices = std::move(devices);
    r.nexthop_ids = std::move(nexthops);
    return r;
}

// eth0 (2) and eth1 (3) are the card's; eth8 (9) is another card's. On the
// card: bond0 (4) over eth1, vlan7 (5) on bond0, vx0 (6) a VXLAN over
// vlan7; br0 (7) bridges eth8 only; tun0 (8) a tunnel whose underlay is
// unknown.
std::vector<Link> links() {
    std::vector<Link> l = {device(1, "lo"),    device(2, "eth0"),     device(3, "eth1", 0, 4),
                           device(4, "bond0"), device(5, "vlan7", 4), device(6, "vx0", 5),
                           device(7, "br0"),   device(8, "tun0"),     device(9, "eth8", 0, 7)};
    // Vector positions start at 0 and interface indexes at 1, so l[7] is tun0 with index 8.
    // Inserting a device earlier in the list would mark the wrong one.
    l[7].lower_unknown = true;
    return l;
}

// Indexes of eth0 and eth1 only. What is stacked on them, such as bond0, is left out, so a guard
// for vx0 has to be found by walking 6, 5, 4 and then port 3, whose master is 4.
const std::set<int> CARD = {2, 3};
const TableChoice MAIN_ONLY{{RT_TABLE_LOCAL, RT_TABLE_MAIN}, false};

// Each case compares the whole list of texts, so an extra guard, a missing one or a different
// order fails as well as a wrong wording. An empty expected list means that the reset would cut
// nothing.
TEST(ConnectionGuard, RouteGuards) {
    struct Case {
        const char *what; // the fault the case would catch
        std::vector<Route> routes;
        TableChoice tables = MAIN_ONLY;
        std::vector<Nexthop> nexthops;
        std::vector<std::string> expected;
    } cases[] = {
        {"a plain default route",
         {route(AF_INET, "0.0.0.0", 0, {2})},
         MAIN_ONLY,
         {},
         {"eth0 carries the default route"}},
        {"the other card's route",
         {route(AF_INET, "0.0.0.0", 0, {7}), route(AF_INET6, "::", 0, {9})},
         MAIN_ONLY,
         {},
         {}},
        // Only the first nexthop looked at.
        {"the second nexthop of a multipath route",
         {route(AF_INET, "0.0.0.0", 0, {9, 3})},
         MAIN_ONLY,
         {},
         {"eth1 carries the default route"}},
        {"a split default",
         {route(AF_INET, "0.0.0.0", 1, {9}), route(AF_INET, "128.0.0.0", 1, {2})},
         MAIN_ONLY,
         {},
         {"eth0 carries the route 128.0.0.0/1"}},
        {"a /2 is not a default route",
         {route(AF_INET, "0.0.0.0", 2, {2}), route(AF_INET6, "2000::", 4, {2})},
         MAIN_ONLY,
         {},
         {}},
        {"IPv6's global unicast space",
         {route(AF_INET6, "2000::", 3, {2})},
         MAIN_ONLY,
         {},
         {"eth0 carries the route 2000::/3"}},
        // The main table only.
        {"a table a rule selects",
         {route(AF_INET, "0.0.0.0", 0, {2}, 100), route(AF_INET, "0.0.0.0", 0, {3}, 200)},
         TableChoice{{RT_TABLE_MAIN, 100}, false},
         {},
         {"eth0 carries the default route of table 100"}},
        {"a VRF's table under an l3mdev rule",
         {route(AF_INET, "0.0.0.0", 0, {3}, 1001)},
         TableChoice{{RT_TABLE_MAIN}, true},
         {},
         {"eth1 carries the default route of table 1001"}},
        // Every member of a group, through a group of groups.
        {"a nexthop group",
         {route(AF_INET6, "::", 0, {}, RT_TABLE_MAIN, {10})},
         MAIN_ONLY,
         {{10, 0, {11, 12}}, {11, 9, {}}, {12, 0, {13}}, {13, 2, {}}},
         {"eth0 carries the default route"}},
        {"a group that names itself ends",
         {route(AF_INET, "0.0.0.0", 0, {}, RT_TABLE_MAIN, {20})},
         MAIN_ONLY,
         {{20, 0, {20, 21}}, {21, 9, {}}},
         {}},
        {"a nexthop the kernel does not list",
         {route(AF_INET, "0.0.0.0", 0, {}, RT_TABLE_MAIN, {30})},
         MAIN_ONLY,
         {},
         {"the default route uses nexthop 30, which the kernel does not list"}},
        // VXLAN on a VLAN on a bond on the card's port.
        {"a tunnel over the card",
         {route(AF_INET, "0.0.0.0", 0, {6})},
         MAIN_ONLY,
         {},
         {"eth1 carries the default route (through vx0)"}},
        {"a tunnel whose underlay is unknown",
         {route(AF_INET, "0.0.0.0", 0, {8})},
         MAIN_ONLY,
         {},
         {"the default route runs over tun0, whose underlay cannot be told"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(route_guards(c.routes, c.tables, c.nexthops, links(), CARD), c.expected);
    }
}

// Table 0 stands for a rule that names no table and must not appear among the choices. The l3mdev
// rule also has table 0, yet it makes every table selectable, which is why 200 is refused by the
// first choice and accepted by the second.
TEST(ConnectionGuard, SelectableTables) {
    const TableChoice choice = selectable_tables(
        {{RT_TABLE_LOCAL, false}, {100, false}, {0, false}, {RT_TABLE_MAIN, false}});
    EXPECT_EQ(choice.tables, (std::set<uint32_t>{100, RT_TABLE_MAIN, RT_TABLE_LOCAL}));
    EXPECT_FALSE(choice.any);
    EXPECT_FALSE(choice.selects(200));
    EXPECT_TRUE(selectable_tables({{0, true}}).selects(200));
}

TEST(ConnectionGuard, DevicesBelowEndOnLoops) {
    // veth peers name each other; a bond that is its own port's master.
    std::vector<Link> l = {device(1, "a", 2), device(2, "b", 1), device(3, "bond", 0, 4),
                           device(4, "port", 0, 3)};
    // The walk starts at the device itself and lists each one once: 1 leads to 2, and 2 leads back
    // to 1, which is already listed. Without that check the walk would not end.
    EXPECT_EQ(devices_below(l, 1).devices, (std::vector<int>{1, 2}));
    // Here the loop runs through masters: 4 is a port of 3 and 3 is a port of 4.
    EXPECT_EQ(devices_below(l, 3).devices, (std::vector<int>{3, 4}));
}

TEST(ConnectionGuard, ParseSshConnection) {
    auto s = parse_ssh_connection("203.0.113.5 50122 192.0.2.20 22");
    ASSERT_TRUE(s);
    EXPECT_EQ(ip_address_text(s->client), "203.0.113.5");
    EXPECT_EQ(ip_address_text(s->local), "192.0.2.20");
    EXPECT_EQ(s->scope, "");
    // The scope behind the percent sign is split off before the address is read, so the address
    // text comes back without it and the interface name is kept apart.
    s = parse_ssh_connection("fe80::5%eth0 50122 fe80::1%eth0 22");
    ASSERT_TRUE(s);
    EXPECT_EQ(ip_address_text(s->local), "fe80::1");
    EXPECT_EQ(s->scope, "eth0");
    // sshd on a dual-stack socket: IPv4-mapped addresses are IPv4.
    s = parse_ssh_connection("::ffff:203.0.113.5 50122 ::ffff:192.0.2.20 22");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->local.family, AF_INET);
    // The bad values cover the field count, addresses that do not parse, and ports that are 0,
    // above 65535, signed or not numeric. The last pairs an IPv4 client with an IPv6 local
    // address, which cannot belong to one connection.
    for (const char *bad : {"", "203.0.113.5 50122", "203.0.113.5 50122 192.0.2.20",
                            "203.0.113.5 50122 192.0.2.20 22 extra", "client 50122 192.0.2.20 22",
                            "203.0.113.5 50122 192.0.2.20 port", "203.0.113.5 0 192.0.2.20 22",
                            "203.0.113.5 50122 192.0.2.20 70000", "203.0.113.5 +22 192.0.2.20 22",
                            "203.0.113.5 50122 2001:db8::1 22"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_ssh_connection(bad));
    }
}

} // namespace
