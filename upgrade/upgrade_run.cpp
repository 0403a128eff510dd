// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/upgrade_run.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/exit_cause.h"
#include "cli/flags.h"
#include "common/run_lock.h"
#include "inventory/inventory.h"
#include "inventory/nic_table.h"
#include "upgrade/burn_queue.h"
#include "upgrade/flash.h"
#include "upgrade/image_choice.h"

namespace {

void release_table() {
    fw_number.clear();
    fw_number.shrink_to_fit();
    g_ninfo.clear();
    g_ninfo.shrink_to_fit();
    if (pmstflint_fout)
        fflush(pmstflint_fout);
}

// The closing message and result once every record has been walked.
int closing_result() {
    // Under -s alone every vendor port was passed over as up to date.
    if (fw_invalid_count == g_nMellanoxPorts && g_nLeftOutPorts == 0 && g_nUnqueriedPorts == 0) {
        note_exit_cause("every Mellanox adapter already has firmware not older than the "
                        "repository's; nothing was burnt");
        return 1;
    }
    // Vendor ports the table had no room for, or whose query failed, were
    // not handled at all.
    if ((g_iFlag & FLAG_FLASH_FAILED) || g_nLeftOutPorts > 0 || g_nUnqueriedPorts > 0) {
        print_message("\nNIC firmware update completed with errors. \n");
        return 2;
    }
    if (g_iFlag & FLAG_FLASHED) {
        print_message("\n\nPlease Reboot node for new image to be loaded into silicon\n\n");
        return 0;
    }
    return 0;
}

// One record after another: the image choice (questions unless -s or -y)
// and the checks before its burn; the burns themselves run side by side
// under -s.
class UpgradeSteps : public BurnSteps {
  public:
    explicit UpgradeSteps(size_t records) : jobs_(records) {}

    Considered consider(size_t i) override {
        Considered c;
        const unsigned idx = static_cast<unsigned>(i);
        if (!(g_iFlag & FLAG_STOP))
            select_firmware(idx);
        if (g_iFlag & FLAG_CANCELLED) {
            cancelled_ = true;
            c.stop = true;
            return c;
        }
        if (fw_invalid == 1) {
            fw_invalid = 0;
            return c;
        }
        int ignored = 0;
        jobs_[i] = prepare_burn(idx, &ignored);
        c.burn = jobs_[i].has_value();
        c.card = g_ninfo[i].pcard;
        return c;
    }
    std::optional<BurnJob> start(size_t i, bool) override { return jobs_[i]; }
    void record(size_t, const BurnJob &job, const BurnEnd &end) override {
        record_burn_outcome(job, end);
    }

    bool cancelled_ = false;

  private:
    std::vector<std::optional<BurnJob>> jobs_;
};

} // namespace

int fwupg() {
    open_event_log();
    // Two runs burning one adapter at once: the second does not start.
    if (!take_run_lock())
        return 1;

    int result = build_NIC_list();
    if (result != 0) {
        print_message("\nNIC firmware update did not complete.  Check log for errors. \n");
        release_table();
        return g_nLeftOutPorts > 0 ? 2 : result;
    }

    // The questions of the interactive run take one adapter at a time; -s
    // burns side by side, writing what each adapter gives in address order.
    const unsigned records = static_cast<unsigned>(
        std::min<size_t>(g_nNics > 0 ? static_cast<size_t>(g_nNics) : 0, g_ninfo.size()));
    UpgradeSteps steps(records);
    BurnQueueOptions options;
    if (g_iFlag & FLAG_SILENT) {
        options.jobs = burn_jobs();
        options.progress = true;
    }
    const int interrupted = run_burn_queue(records, steps, options);
    // An interrupt was held off until the running burns ended; now it ends
    // the run as the operator's quit would.
    if (steps.cancelled_ || interrupted) {
        print_message("\nFirmware upgrade cancelled by User \n");
        note_exit_cause(steps.cancelled_
                            ? "the operator quit (or standard input ended) at a question"
                            : "interrupted by a signal; the adapters after the running burns were "
                              "left alone");
        release_table();
        return 3;
    }

    result = closing_result();
    release_table();
    return result;
}
