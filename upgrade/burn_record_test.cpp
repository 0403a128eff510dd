// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/burn_record.h"

#include <gtest/gtest.h>

#include <tuple>

#include "run_state.h"
#include "scratch_dir.h"

#include "cli/event_log.h"
#include "inventory/nic_table.h"

namespace {

nic_info burnt_nic() {
    nic_info nic;
    nic.pbus_info = "04:00.0";
    nic.psid = "MT_1";
    nic.uCurROMmaj = 2;
    nic.uCurROMmin = 7;
    nic.uCurROMrel = 1000;
    nic.uFwROMmaj[1] = 2;
    nic.uFwROMmin[1] = 9;
    nic.uFwROMrel[1] = 1000;
    nic.pxmlFwImage[1] = "fw-new.bin";
    nic.fw_count = 2;
    return nic;
}

// An image gone by the time of the record (removed while the tool burnt it)
// gives "-" for its digest, and the record is still logged whole, its
// duration on a line of its own after it.
TEST(BurnRecord, UnreadableImageHasNoDigest) {
    reset_run_state();
    ScratchDir dir("burn-record");
    ASSERT_TRUE(dir.open_log());
    g_ninfo = {burnt_nic()};
    record_burn(burn_record_of(0, 1, "./nic_fw/fw-new.bin", false, 183.46));
    close_event_log();

    const std::string log = dir.log();
    const std::string record = "Burn record: device 04:00.0, PSID MT_1, from 2.7.1000 to 2.9.1000, "
                               "image fw-new.bin, SHA-256 -, result failed\n";
    const std::string duration = "Burn duration: device 04:00.0, 183.5 s\n";
    const size_t at = log.find(record);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(0, 11), "[INFO]     ") << log;
    const std::string after = log.substr(at + record.size());
    EXPECT_EQ(after.substr(0, 11), "[INFO]     ") << log;
    ASSERT_GE(after.size(), duration.size()) << log;
    EXPECT_EQ(after.substr(after.size() - duration.size()), duration) << log;
    reset_run_state();
}

// What the fleet reads back from a server's log lines is what was written,
// a PSID and an image name with ", " in them included; other lines are none.
TEST(BurnRecord, ReadBackFromTheLogLine) {
    BurnRecord written{"81:00.0",  "MT_1, from 1 to 2",  "2.7.1000", "2.9.1000",
                       "a, b.bin", std::string(64, 'a'), true,       0};
    const std::string line = "[INFO]      [Fri Dec 18 17:21:45 2026] " + burn_record_text(written);
    std::optional<BurnRecord> read = read_burn_record(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(std::tie(read->device, read->psid, read->from, read->to, read->image, read->sha256,
                       read->success),
              std::tie(written.device, written.psid, written.from, written.to, written.image,
                       written.sha256, written.success));
    written.success = false;
    written.sha256 = "-";
    written.seconds = 0.04;
    EXPECT_FALSE(read_burn_record(burn_record_text(written))->success);
    EXPECT_EQ(read_burn_record(burn_record_text(written))->sha256, "-");
    EXPECT_EQ(read_burn_duration("[INFO] [x] " + burn_duration_text(written)),
              std::make_pair(std::string("81:00.0"), 0.0));
    written.seconds = 183.46;
    EXPECT_EQ(read_burn_duration(burn_duration_text(written)),
              std::make_pair(std::string("81:00.0"), 183.5));
    for (const char *other : {"MAC 0002c9000001 Upgrade SUCCESS",
                              "Burn record: device 04:00.0, PSID X, from 1 to 2, image a.bin, "
                              "SHA-256 abc, result success",
                              "Burn duration: device 04:00.0, soon s", ""}) {
        EXPECT_FALSE(read_burn_record(other)) << other;
        EXPECT_FALSE(read_burn_duration(other)) << other;
    }
}

} // namespace
