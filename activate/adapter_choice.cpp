// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/adapter_choice.h"

#include <strings.h>

#include <cstdio>

#include "activate/card_net.h"
#include "cli/console.h"
#include "common/pci_address.h"
#include "common/pci_enum.h"
#include "common/sysfs.h"
#include "inventory/nic_table.h"

extern "C" {
#include <pci/pci.h>
}

namespace {

constexpr int VENDOR_ID = 0x15b3;

} // namespace

std::string qualified_address(const std::string &text) {
    pci_filter f{};
    f.domain = 0;
    if (pci_filter_parse_pciid(&f, text.c_str()) != nullptr)
        return {};
    const std::string canonical =
        pci_address_text(static_cast<unsigned>(f.domain), static_cast<unsigned>(f.bus),
                         static_cast<unsigned>(f.slot), static_cast<unsigned>(f.func));
    std::string qualified = domain_qualified(canonical);
    if (strcasecmp(text.c_str(), canonical.c_str()) != 0 &&
        strcasecmp(text.c_str(), qualified.c_str()) != 0)
        return {};
    return qualified;
}

std::vector<std::string> vendor_cards(bool tell_none) {
    std::vector<std::string> addresses, vendors;
    int count = 0;
    get_interface_list(addresses, vendors, class_code, count, nullptr, tell_none);
    std::vector<std::string> cards;
    for (const std::string &address : addresses) {
        const std::string qualified = domain_qualified(address);
        int vendor = 0, device = 0, sub_vendor = 0, sub_device = 0;
        if (get_pci_info(qualified, &vendor, &device, &sub_vendor, &sub_device) == 0 &&
            vendor == VENDOR_ID)
            cards.push_back(qualified);
    }
    return cards;
}

bool chosen_cards(const char *program, const std::vector<std::string> &given,
                  const std::vector<std::string> &cards, std::vector<std::string> *chosen) {
    for (const std::string &text : given) {
        const std::string qualified = qualified_address(text);
        if (has_physfn_link(qualified)) {
            fprintf(stderr, "%s: %s is a virtual function; name its physical function\n", program,
                    printable(text).c_str());
            return false;
        }
        std::string card;
        for (const std::string &c : cards)
            if (card_of(c) == card_of(qualified))
                card = c;
        if (card.empty()) {
            fprintf(stderr, "%s: no adapter of vendor 15b3 at %s\n", program,
                    printable(text).c_str());
            return false;
        }
        bool listed = false;
        for (const std::string &c : *chosen)
            listed = listed || c == card;
        if (!listed)
            chosen->push_back(card);
    }
    return true;
}
