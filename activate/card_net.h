// SPDX-License-Identifier: GPL-2.0-or-later
// The network interfaces a card's reset takes down, from sysfs.
#pragma once

#include <string>
#include <vector>

// The card (domain, bus and device) of a domain-qualified function address:
// "0000:04:00.1" gives "0000:04:00".
std::string card_of(const std::string &qualified);

// The interfaces of every function of the card (/sys/bus/pci/devices/
// CARD.*/net/*), of their virtual functions (virtfn*), and the interfaces
// stacked on any of them (upper_* links: bonds, bridges, VLANs), each once,
// in that order.
std::vector<std::string> card_interfaces(const std::string &qualified);

// /sys/class/net/NAME/operstate without its line end; "" when unreadable
// (the interface is gone).
std::string operstate(const std::string &name);
