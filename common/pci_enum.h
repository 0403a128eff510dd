// SPDX-License-Identifier: GPL-2.0-or-later
// Enumeration of the network-class PCI devices through libpci.
#pragma once

#include <string>
#include <vector>

struct pci_filter;

// Adapters the enumeration returns at most; later ones are reported and left out.
inline constexpr size_t MAX_INTERFACES = 100;

// What the enumeration leaves out of its result.
struct LeftOut {
    // SR-IOV virtual functions of the accepted classes: no firmware of their own.
    int virtual_functions = 0;
    // Devices beyond MAX_INTERFACES, in address order, with their vendor texts.
    std::vector<std::string> addresses;
    std::vector<std::string> vendors;
};

// Scans every PCI domain for functions of the four class codes, passes over
// SR-IOV virtual functions, keeps one entry per device (its lowest accepted
// function) in ascending order of domain, bus, device and function, and
// returns the addresses (pci_address_text) and vendor texts. Returns 0 when
// at least one adapter was found, 1 (after "NO Interface Found") when none.
// What was left out goes to *left_out when given. tell_none false leaves
// "NO Interface Found" unsaid (standard output that carries a document).
int get_interface_list(std::vector<std::string> &pppif, std::vector<std::string> &vendor_name,
                       const int *pmatch_pattern, int &pif_count, LeftOut *left_out = nullptr,
                       bool tell_none = true);

// Splits "bus:slot.func" or "domain:bus:slot.func" into f's domain, bus, slot
// and func. Returns nullptr when parsed, otherwise the error text; parts
// given as "*" or empty keep f's value.
const char *pci_filter_parse_pciid(struct pci_filter *f, const char *str);

// Case-insensitive order of two address texts (qsort comparator on char*[]).
int cmp_pci_id_nums(const void *pci_id1, const void *pci_id2);
