#include "common/pci_address.h"

#include <algorithm>
#include <cstdio>

std::string pci_address_text(unsigned domain, unsigned bus, unsigned dev, unsigned func) {
    char buf[48];
    if (domain == 0)
        snprintf(buf, sizeof buf, "%02x:%02x.%u", bus, dev, func);
    else
        snprintf(buf, sizeof buf, "%04x:%02x:%02x.%u", domain, bus, dev, func);
    return buf;
}

bool names_domain(std::string_view address) {
    return std::count(address.begin(), address.end(), ':') == 2;
}

std::string domain_qualified(const std::string &address) {
    return names_domain(address) ? address : "0000:" + address;
}
