// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/pci_enum.h"

#include <cstring>
#include <gtest/gtest.h>

extern "C" {
#include <pci/pci.h>
}

namespace {

// Runs the address parser over a table of texts and the comparator over pairs that differ in order
// or only in case. A row that expects an error also fixes which fields were stored before parsing
// stopped.
struct AddressCase {
    const char *text;
    const char *error; // nullptr: parsed
    int bus, slot, func;
};

TEST(PciEnumTest, ParsesAddressesAndReportsTheFirstBadPart) {
    const AddressCase cases[] = {
        {"04:00.0", nullptr, 4, 0, 0},
        {"81:1f.7", nullptr, 0x81, 0x1f, 7},
        {"04:20.0", "Invalid slot number", 4, -1, -1},
        {"04:00.8", "Invalid function number", 4, 0, -1},
        {"0400", "Invalid input. Either colon or dot missing!", 4, -1, -1},
        // The bus is checked before the separators.
        {"-1:00", "Invalid bus number", -1, -1, -1},
        // "*" keeps what the field held.
        {"04:*.*", nullptr, 4, -1, -1},
    };
    for (const AddressCase &c : cases) {
        pci_filter f;
        // The parser refuses negative values, so a field still at -1 afterwards was not written.
        f.bus = f.slot = f.func = -1;
        const char *err = pci_filter_parse_pciid(&f, c.text);
        if (c.error) {
            ASSERT_NE(err, nullptr) << c.text;
            EXPECT_STREQ(err, c.error) << c.text;
        } else {
            EXPECT_EQ(err, nullptr) << c.text;
        }
        // Checked after errors too: "04:20.0" stores bus 4, then 0x20 exceeds 0x1f, so slot and
        // func keep -1.
        EXPECT_EQ(f.bus, c.bus) << c.text;
        EXPECT_EQ(f.slot, c.slot) << c.text;
        EXPECT_EQ(f.func, c.func) << c.text;
    }
}

TEST(PciEnumTest, ComparesAddressesIgnoringCase) {
    const char *a = "04:00.0", *b = "81:00.0", *c = "0A:00.0", *d = "0a:00.0";
    EXPECT_LT(cmp_pci_id_nums(&a, &b), 0);
    EXPECT_GT(cmp_pci_id_nums(&b, &a), 0);
    EXPECT_EQ(cmp_pci_id_nums(&c, &d), 0);
}

} // namespace
