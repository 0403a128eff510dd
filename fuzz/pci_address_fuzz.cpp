// SPDX-License-Identifier: GPL-2.0-or-later
// The PCI address split of the enumeration, and the report's address check,
// on any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <pci/pci.h>
}

#include "common/pci_address.h"
#include "common/pci_enum.h"
#include "fuzz_support.h"
#include "report/report_reader.h"

// Feeds any text to the PCI address parser and checks that it ends either in one of its known
// error texts or with every field in range. Texts that usable_pci_address() accepts are then split
// a second time here, and both readings must agree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    pci_filter f;
    pci_filter_init(nullptr, &f);
    const char *error = pci_filter_parse_pciid(&f, text.c_str());
    if (error) {
        // The messages are compared by content, so rewording one in the parser means changing it
        // here too.
        static const char *const known[] = {"Invalid domain number", "Invalid bus number",
                                            "Invalid input. Either colon or dot missing!",
                                            "Invalid slot number", "Invalid function number"};
        bool is_known = false;
        for (const char *k : known)
            is_known = is_known || strcmp(error, k) == 0;
        FUZZ_CHECK(is_known);
    } else {
        // Parts left as they were keep pci_filter_init's -1.
        FUZZ_CHECK(f.domain >= -1 && f.domain <= 0xffff);
        FUZZ_CHECK(f.bus >= -1 && f.bus <= 0xff);
        // PCI gives a slot five bits and a function three, hence 0x1f and 7.
        FUZZ_CHECK(f.slot >= -1 && f.slot <= 0x1f);
        FUZZ_CHECK(f.func >= -1 && f.func <= 7);
    }

    // An address the report may hand on parses to the same numbers.
    if (usable_pci_address(text)) {
        FUZZ_CHECK(error == nullptr);
        std::string rest = text;
        if (names_domain(text)) {
            // The domain is the first four characters and its colon the fifth: "0001:04:1f.2"
            // gives 1 and leaves "04:1f.2".
            FUZZ_CHECK(f.domain ==
                       static_cast<int>(strtol(text.substr(0, 4).c_str(), nullptr, 16)));
            rest = text.substr(5);
        }
        // In "04:1f.2" the colon is at 2 and the dot at 5, so bus is 4, slot is 0x1f and function
        // is 2.
        size_t colon = rest.find(':'), dot = rest.find('.');
        FUZZ_CHECK(f.bus == static_cast<int>(strtol(rest.substr(0, colon).c_str(), nullptr, 16)));
        FUZZ_CHECK(f.slot == static_cast<int>(strtol(
                                 rest.substr(colon + 1, dot - colon - 1).c_str(), nullptr, 16)));
        FUZZ_CHECK(f.func == rest[dot + 1] - '0');
    }
    return 0;
}
