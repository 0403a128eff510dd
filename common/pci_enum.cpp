#include "common/pci_enum.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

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
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%02x:%02x.%d", dev->bus, dev->dev, dev->func);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n))
                                                        : std::string();
}

std::string vendor_text(pci_access *access, const pci_dev *dev) {
    char buf[1024] = {};
    const char *name =
        pci_lookup_name(access, buf, sizeof buf, PCI_LOOKUP_VENDOR, dev->vendor_id, dev->device_id);
    return name ? name : "";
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
                       const int *pmatch_pattern, int &pif_count) {
    pppif.clear();
    vendor_name.clear();
    pif_count = 0;

    PciAccess access(pci_alloc());
    pci_init(access.get());
    pci_filter filter;
    pci_filter_init(nullptr, &filter);
    pci_scan_bus(access.get());

    std::vector<std::string> pppif_sorted;
    for (pci_dev *dev = access->devices; dev; dev = dev->next) {
        pci_fill_info(dev, kFillFlags);
        for (int i = 0; i < 4; i++) {
            if (dev->device_class == pmatch_pattern[i]) {
                pppif_sorted.push_back(pci_address(dev));
                break;
            }
        }
    }

    std::vector<const char *> order;
    order.reserve(pppif_sorted.size());
    for (const std::string &s : pppif_sorted)
        order.push_back(s.c_str());
    if (!order.empty())
        qsort(order.data(), order.size(), sizeof(const char *), cmp_pci_id_nums);

    // One entry per device: its lowest accepted function.
    std::string last_kept;
    for (const char *addr : order) {
        if (!last_kept.empty() && strncasecmp(addr, last_kept.c_str(), 5) == 0)
            continue;
        last_kept = addr;
        if (pppif.size() == MAX_INTERFACES) {
            fprintf(stderr,
                    "WARNING: more than %zu network adapters; %s and later ones are not examined\n",
                    MAX_INTERFACES, addr);
            break;
        }
        if (pci_filter_parse_pciid(&filter, addr))
            continue;
        pci_dev *dev = pci_get_dev(access.get(), 0, filter.bus, filter.slot, filter.func);
        if (!dev)
            continue;
        pci_fill_info(dev, kFillFlags);
        pppif.push_back(pci_address(dev));
        vendor_name.push_back(vendor_text(access.get(), dev));
        pci_free_dev(dev);
    }

    access.reset();
    pif_count = static_cast<int>(pppif.size());
    if (pif_count == 0) {
        printf("NO Interface Found\n");
        return 1;
    }
    return 0;
}
