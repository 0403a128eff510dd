// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/pci_address.h"

#include <algorithm>

#include "cli/console.h"

// Converts PCI addresses between the short form and the one with a domain, two colons being the
// sign that a domain is present.
std::string pci_address_text(unsigned domain, unsigned bus, unsigned dev, unsigned func) {
    if (domain == 0)
        return format("%02x:%02x.%u", bus, dev, func);
    return format("%04x:%02x:%02x.%u", domain, bus, dev, func);
}

bool names_domain(std::string_view address) {
    return std::count(address.begin(), address.end(), ':') == 2;
}

std::string domain_qualified(const std::string &address) {
    return names_domain(address) ? address : "0000:" + address;
}

// Dropping five characters removes "0000:", so "0000:04:00.0" becomes "04:00.0" while
// "0001:04:00.0" stays whole.
std::string runpak_address(const std::string &address) {
    return names_domain(address) && address.rfind("0000:", 0) == 0 ? address.substr(5) : address;
}
