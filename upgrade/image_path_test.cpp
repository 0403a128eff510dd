// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/image_path.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *name;
    bool allowed;
};

TEST(ImagePathTest, KeepsNamesInsideTheRepository) {
    const NameCase cases[] = {
        {"fw-2.42.5000.bin", true},
        {"boards/alder/fw.bin", true},  // subdirectories stay allowed
        {"./fw.bin", true},             // "." stays where it is
        {"a..b.bin", true},             // dots inside a component are a name
        {"..fw.bin", true},             // so are leading dots
        {"dir//fw.bin", true},          // a doubled slash is one
        {"", false},                    // names no file
        {"/etc/shadow", false},         // absolute
        {"//fw.bin", false},            // absolute however spelt
        {"..", false},                  // the parent itself
        {"../outside/evil.bin", false}, // leading ".."
        {"../../../outside/evil.bin", false},
        {"boards/../../evil.bin", false}, // ".." in the middle
        {"boards/..", false},             // ".." at the end
        {"boards/../fw.bin", false},      // even one that would come back inside
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(image_name_in_repository(c.name), c.allowed) << '"' << c.name << '"';
}

TEST(ImagePathTest, PrefixesTheRepository) {
    EXPECT_EQ(image_path("boards/fw.bin"), "./nic_fw/boards/fw.bin");
}

} // namespace
