// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/pci_enum.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "common/pci_address.h"
#include "common/sysfs.h"

extern "C" {
#include <pci/pci.h>
}

namespace {

struct PciCleanup {
    void operator()(pci_access *a) const { pci_cleanup(a); }
};
using PciAccess = std::unique_ptr<pci_access, PciCleanup>;

constexpr unsigned kFillFlags = PCI_FILL_IDENT | PCI_FILL_BASES | PCI_FILL_CLASS;

std::string pci_address(const pci_dev *dev) {
    return pci_address_text(static_cast<unsigned>(dev->domain), dev->bus, dev->dev, dev->func);
}

// The ID database's name of the device's vendor (PCI_LOOKUP_VENDOR) or of
// the device itself (PCI_LOOKUP_DEVICE); "" when it has none.
std::string lookup_name(pci_access *access, int what, const pci_dev *dev) {
    char buf[1024] = {};
    const char *name =
        pci_lookup_name(access, buf, sizeof buf, what, dev->vendor_id, dev->device_id);
    return name ? name : "";
}

std::string vendor_text(pci_access *access, const pci_dev *dev) {
    return lookup_name(access, PCI_LOOKUP_VENDOR, dev);
}

// A virtual function has no firmware of its own: its physical function's
// serves it. On the host the kernel links it to that function; inside a
// virtual machine, where the link is missing, only its device ID tells, and
// the ID database names such a device ID a virtual function.
bool is_virtual_function(pci_access *access, const pci_dev *dev) {
    if (has_physfn_link(domain_qualified(pci_address(dev))))
        return true;
    return strcasestr(lookup_name(access, PCI_LOOKUP_DEVICE, dev).c_str(), "Virtual Function");
}

// Converts a part of an address the way strtol with base 16 does.
bool parse_hex_part(const std::string &part, long max, int *field) {
    if (part.empty() || part == "*")
        return true;
    long value = strtol(part.c_str(), nullptr, 16);
    if (value < 0 || value > max)
        return false;
    *field = static_cast<int>(value);
    return true;
}

} // namespace

const char *pci_filter_parse_pciid(struct pci_filter *f, const char *str) {
    std::string s = str ? str : "";
    // A leading domain is split off; the rest reads as a domain-less address.
    if (names_domain(s)) {
        size_t first = s.find(':');
        if (!parse_hex_part(s.substr(0, first), 0xffff, &f->domain))
            return "Invalid domain number";
        s.erase(0, first + 1);
    }
    size_t colon = s.rfind(':');
    size_t dot = s.find('.');
    if (!parse_hex_part(s.substr(0, 2), 0xff, &f->bus))
        return "Invalid bus number";
    if (colon == std::string::npos || dot == std::string::npos)
        return "Invalid input. Either colon or dot missing!";
    std::string slot = dot > colon ? s.substr(colon + 1, std::min<size_t>(dot - colon - 1, 2)) : "";
    if (!parse_hex_part(slot, 0x1f, &f->slot))
        return "Invalid slot number";
    if (!parse_hex_part(s.substr(dot + 1), 7, &f->func))
        return "Invalid function number";
    return nullptr;
}

int cmp_pci_id_nums(const void *pci_id1, const void *pci_id2) {
    return strcasecmp(*static_cast<const char *const *>(pci_id1),
                      *static_cast<const char *const *>(pci_id2));
}

int get_interface_list(std::vector<std::string> &pppif, std::vector<std::string> &vendor_name,
                       const int *pmatch_pattern, int &pif_count, LeftOut *left_out,
                       bool tell_none) {
    pppif.clear();
    vendor_name.clear();
    pif_count = 0;
    LeftOut ignored;
    LeftOut &out = left_out ? *left_out : ignored;
    out = LeftOut{};

    PciAccess access(pci_alloc());
    pci_init(access.get());
    pci_scan_bus(access.get());

    // Each accepted function with its key, the domain-qualified address: as
    // text it orders by domain, then bus, device and function.
    struct Candidate {
        std::string key;
        pci_dev *dev;
    };
    std::vector<Candidate> pppif_sorted;
    for (pci_dev *dev = access->devices; dev; dev = dev->next) {
        pci_fill_info(dev, kFillFlags);
        for (int i = 0; i < 4; i++) {
            if (dev->device_class != pmatch_pattern[i])
                continue;
            if (is_virtual_function(access.get(), dev))
                out.virtual_functions++;
            else
                pppif_sorted.push_back({domain_qualified(pci_address(dev)), dev});
            break;
        }
    }

    std::sort(pppif_sorted.begin(), pppif_sorted.end(), [](const Candidate &a, const Candidate &b) {
        const char *x = a.key.c_str(), *y = b.key.c_str();
        return cmp_pci_id_nums(&x, &y) < 0;
    });

    // One entry per device: its lowest accepted function. Each entry is the
    // device the scan found, never one looked up again by its numbers.
    const pci_dev *last_kept = nullptr;
    for (const Candidate &c : pppif_sorted) {
        pci_dev *dev = c.dev;
        if (last_kept && last_kept->domain == dev->domain && last_kept->bus == dev->bus &&
            last_kept->dev == dev->dev)
            continue;
        last_kept = dev;
        if (pppif.size() == MAX_INTERFACES) {
            if (out.addresses.empty())
                fprintf(stderr,
                        "WARNING: more than %zu network adapters; %s and later ones are not "
                        "examined\n",
                        MAX_INTERFACES, pci_address(dev).c_str());
            out.addresses.push_back(pci_address(dev));
            out.vendors.push_back(vendor_text(access.get(), dev));
            continue;
        }
        pppif.push_back(pci_address(dev));
        vendor_name.push_back(vendor_text(access.get(), dev));
    }

    access.reset();
    pif_count = static_cast<int>(pppif.size());
    if (pif_count == 0) {
        if (tell_none)
            printf("NO Interface Found\n");
        return 1;
    }
    return 0;
}
