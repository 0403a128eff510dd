// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/burn_record.h"

#include <gtest/gtest.h>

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
// gives "-" for its digest, and the record is still logged whole.
TEST(BurnRecord, UnreadableImageHasNoDigest) {
    reset_run_state();
    ScratchDir dir("burn-record");
    ASSERT_TRUE(dir.open_log());
    g_ninfo = {burnt_nic()};
    record_burn(burn_record_of(0, 1, "./nic_fw/fw-new.bin", false));
    close_event_log();

    const std::string log = dir.log();
    const std::string line = "Burn record: device 04:00.0, PSID MT_1, from 2.7.1000 to 2.9.1000, "
                             "image fw-new.bin, SHA-256 -, result failed\n";
    ASSERT_GE(log.size(), line.size());
    EXPECT_EQ(log.substr(0, 11), "[INFO]     ") << log;
    EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
    reset_run_state();
}

} // namespace
