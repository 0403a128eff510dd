// Enumeration of the network-class PCI devices through libpci.
#pragma once

#include <string>
#include <vector>

struct pci_filter;

// Adapters the enumeration returns at most; later ones are reported and left out.
inline constexpr size_t MAX_INTERFACES = 100;

// Scans the bus for functions of the four class codes, keeps one entry per
// device (its lowest accepted function) in ascending address order, and
// returns the "%02x:%02x.%d" addresses and vendor texts. Returns 0 when at
// least one adapter was found, 1 (after "NO Interface Found") when none.
int get_interface_list(std::vector<std::string> &pppif, std::vector<std::string> &vendor_name,
                       const int *pmatch_pattern, int &pif_count);

// Splits "bus:slot.func" into f's bus, slot and func. Returns nullptr when
// parsed, otherwise the error text; parts given as "*" or empty keep f's value.
const char *pci_filter_parse_pciid(struct pci_filter *f, const char *str);

// Case-insensitive order of two address texts (qsort comparator on char*[]).
int cmp_pci_id_nums(const void *pci_id1, const void *pci_id2);
