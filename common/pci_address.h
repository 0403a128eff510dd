// SPDX-License-Identifier: GPL-2.0-or-later
// PCI addresses as runpak writes them: "bb:dd.f" for a function in domain
// 0000, the full "dddd:bb:dd.f" for one in any other domain.
#pragma once

#include <string>
#include <string_view>

// "%02x:%02x.%d" in domain 0, "%04x:%02x:%02x.%d" in any other.
std::string pci_address_text(unsigned domain, unsigned bus, unsigned dev, unsigned func);

// True when the address names its domain (two colons: "dddd:bb:dd.f").
bool names_domain(std::string_view address);

// The name of the function's directory in /sys/bus/pci/devices: "0000:"
// before an address without domain, an address with its domain unchanged.
std::string domain_qualified(const std::string &address);

// The address as runpak writes it: one of domain 0000 without its domain
// (tools that always name the domain, such as devlink, meet runpak's).
std::string runpak_address(const std::string &address);
