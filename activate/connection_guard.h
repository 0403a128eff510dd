// SPDX-License-Identifier: GPL-2.0-or-later
// The connections a firmware reset must not cut: interfaces that carry a
// default route, and the one that holds the local address of the SSH
// connection runpak-activate was started through.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

// Interfaces of the default routes (destination and mask 0, route up, not a
// reject route) in the text of /proc/net/route and /proc/net/ipv6_route.
std::set<std::string> default_route_interfaces(const std::string &ipv4_routes,
                                               const std::string &ipv6_routes);

// The local (server) address of an SSH_CONNECTION value "CLIENT PORT LOCAL
// PORT", without an IPv6 scope; nullopt when the value has no such field.
std::optional<std::string> ssh_local_address(const std::string &ssh_connection);

// What a reset of a card with these interfaces would cut, one text per
// guarded interface ("eth0 carries the default route"); empty when nothing.
// Reads the kernel's route tables and the interfaces' addresses (getifaddrs)
// and the environment's SSH_CONNECTION.
std::vector<std::string> guarded_connections(const std::vector<std::string> &interfaces);
