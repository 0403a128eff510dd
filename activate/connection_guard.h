// SPDX-License-Identifier: GPL-2.0-or-later
// The connections a firmware reset must not cut: the routes that cover a
// large part of the address space (the default routes and their like, in
// every table a rule can select), and the SSH sessions: the one
// runpak-activate was started through and every one sshd holds. All from
// the kernel, over netlink; what cannot be seen is guarded.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "activate/kernel_network.h"

// Routes with a prefix at most this long count as default routes: IPv4's
// 0.0.0.0/0 and a split default (0.0.0.0/1 + 128.0.0.0/1); IPv6's ::/0 and
// 2000::/3, all of today's global unicast space.
constexpr int LARGE_IPV4_PREFIX = 1;
constexpr int LARGE_IPV6_PREFIX = 3;

// Whether a route covers a large part of the address space (see above).
bool covers_large_part(const Route &route);

// The tables the rules can select; any when a rule selects a VRF's own
// table (l3mdev), which may be any.
struct TableChoice {
    std::set<uint32_t> tables;
    bool any = false;
    bool selects(uint32_t table) const { return any || tables.count(table) != 0; }
};
TableChoice selectable_tables(const std::vector<Rule> &rules);

// The devices a packet sent through the device passes on its way out: the
// device itself, what it is stacked on (IFLA_LINK, a tunnel's underlay),
// the ports of a bond, bridge or VRF, and so on down. unknown names the
// tunnels among them whose underlay cannot be told.
struct DevicesBelow {
    std::vector<int> devices;
    std::vector<std::string> unknown;
};
DevicesBelow devices_below(const std::vector<Link> &links, int device);

// What the routes that count (large ones in selectable tables) would lose
// when the card's devices go down: "eth0 carries the default route",
// "eth0 carries the route 128.0.0.0/1 of table 100 (through vx0)".
std::vector<std::string> route_guards(const std::vector<Route> &routes, const TableChoice &tables,
                                      const std::vector<Nexthop> &nexthops,
                                      const std::vector<Link> &links, const std::set<int> &card);

// An SSH session: its client, its local address and the interface a
// link-local address is scoped to ("" when none).
struct SshSession {
    IpAddress client, local;
    std::string scope;
};

// The session of an SSH_CONNECTION value "CLIENT PORT LOCAL PORT";
// nullopt when the value is not one.
std::optional<SshSession> parse_ssh_connection(const std::string &value);

// What a reset of the card of this function (domain-qualified) would cut,
// one text per guard; empty when nothing. Asks the kernel and sysfs, and
// reads the environment's SSH_CONNECTION (an empty one names no session).
std::vector<std::string> guarded_connections(const std::string &qualified);
