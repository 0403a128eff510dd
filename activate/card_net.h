// SPDX-License-Identifier: GPL-2.0-or-later
// The network interfaces a card's reset takes down, from sysfs.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The card (domain, bus and device) of a domain-qualified function address:
// "0000:04:00.1" gives "0000:04:00".
std::string card_of(const std::string &qualified);

// The interfaces of every function of the card (/sys/bus/pci/devices/
// CARD.*/net/*) and of their virtual functions (virtfn*), each once.
std::vector<std::string> card_function_interfaces(const std::string &qualified);

// Those, and the interfaces stacked on any of them (upper_* links: bonds,
// bridges, VLANs), each once, in that order.
std::vector<std::string> card_interfaces(const std::string &qualified);

// The card's functions (and virtual functions) whose net/ directory is
// there but shows nothing: their interfaces live in another network
// namespace, which this sysfs does not show.
std::vector<std::string> functions_with_unseen_interfaces(const std::string &qualified);

// /sys/class/net/NAME/ifindex; nullopt when unreadable.
std::optional<int> sysfs_ifindex(const std::string &name);

// /sys/class/net/NAME/operstate without its line end; "" when unreadable
// (the interface is gone).
std::string operstate(const std::string &name);
