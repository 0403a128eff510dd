// SPDX-License-Identifier: GPL-2.0-or-later
// What the kernel knows of this network namespace's links, routes, rules
// and nexthop objects, asked over rtnetlink and kept as plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An address as family and bytes; an IPv4-mapped IPv6 address is IPv4.
struct IpAddress {
    int family = 0; // AF_INET or AF_INET6
    unsigned char bytes[16] = {};
    bool operator==(const IpAddress &o) const;
};

// The address of a text ("192.0.2.1", "2001:db8::1"), nullopt when none.
std::optional<IpAddress> parse_ip_address(const std::string &text);
// The address of 4 or 16 bytes; nullopt for other lengths and for the
// unspecified address (0.0.0.0, ::).
std::optional<IpAddress> ip_address_of(const void *bytes, size_t length);
// "192.0.2.1", "2001:db8::1".
std::string ip_address_text(const IpAddress &a);

struct Link {
    int index = 0;
    std::string name;
    // The device it sends through, in this namespace (IFLA_LINK: VLAN,
    // macvlan, ipvlan, a tunnel bound to a device; VXLAN's IFLA_VXLAN_LINK),
    // 0 when none.
    int lower = 0;
    int master = 0;   // the bond, bridge or VRF it is enslaved to, 0 when none
    std::string kind; // IFLA_INFO_KIND: "vxlan", "bond", "" for a plain device
    // A tunnel's far and near end (VXLAN group or remote, GRE, IP tunnels,
    // Geneve), when the kernel names them.
    std::optional<IpAddress> remote, local;
    bool lower_unknown = false; // a tunnel whose underlay could not be told
};

// A tunnel kind whose packets go to remote over some other device.
bool is_tunnel_kind(const std::string &kind);

struct Route {
    int family = 0;
    std::string destination; // "0.0.0.0", "2000::"
    int prefix_length = 0;
    uint32_t table = 0;
    std::vector<int> devices;          // every nexthop's output device
    std::vector<uint32_t> nexthop_ids; // a nexthop object (RTA_NH_ID), if any
};

struct Nexthop {
    uint32_t id = 0;
    int device = 0;              // 0 for a group or a blackhole
    std::vector<uint32_t> group; // the members of a group
};

struct Rule {
    uint32_t table = 0;  // the table a "lookup" rule selects, 0 for other actions
    bool l3mdev = false; // selects the table of the VRF the packet is in
};

// Each reader fills its list from one dump; false and why on failure.
bool read_links(std::vector<Link> *links, std::string *error);
// The unicast routes of every table of one family (AF_INET, AF_INET6).
// Only routes whose prefix is at most max_prefix_length long are kept.
bool read_routes(int family, int max_prefix_length, std::vector<Route> *routes, std::string *error);
// A kernel without policy routing has no rules: its main table is the one.
bool read_rules(int family, std::vector<Rule> *rules, std::string *error);
bool read_nexthops(std::vector<Nexthop> *nexthops, std::string *error);

// The output device of the kernel's route to destination, as a packet from
// source (when given) through device (when not 0) would take it; 0 and why
// when there is none or the kernel cannot be asked.
int route_device(const IpAddress &destination, const std::optional<IpAddress> &source, int device,
                 std::string *error);
