// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/fleet_time.h"

#include <gtest/gtest.h>

namespace {

// Each form an operator may type, and the texts that are no time.
TEST(FleetTime, ReadsIsoTimesAsUtc) {
    struct Case {
        const char *text;
        const char *utc; // nullptr: refused
    } cases[] = {
        {"2026-12-19", "2026-12-19T00:00:00Z"},
        {"2026-12-19T04:55", "2026-12-19T04:55:00Z"},
        {"2026-12-19 04:55:47", "2026-12-19T04:55:47Z"},
        {"2026-12-19T04:55:47Z", "2026-12-19T04:55:47Z"},
        // An offset is turned into UTC, across the date line too.
        {"2026-12-19T00:30:00+01:00", "2026-12-18T23:30:00Z"},
        {"2026-12-31T23:00:00-02:30", "2027-01-01T01:30:00Z"},
        {"2024-02-29", "2024-02-29T00:00:00Z"},
        // Dates that timegm() would roll over into the next month.
        {"2026-02-29", nullptr},
        {"2026-04-31", nullptr},
        {"2026-13-01", nullptr},
        {"2026-12-19T24:00", nullptr},
        {"2026-12-19T04", nullptr},
        {"2026-12-19T04:55:47+0100", nullptr},
        {"2026-12-19T04:55:47Zjunk", nullptr},
        {"19.12.2026", nullptr},
        {"", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        std::optional<time_t> t = parse_iso_utc(k.text);
        if (!k.utc) {
            EXPECT_FALSE(t.has_value());
            continue;
        }
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(iso_utc(*t), k.utc);
    }
}

} // namespace
