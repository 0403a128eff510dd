// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/upgrade_run.h"

#include <algorithm>
#include <cstdio>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/exit_cause.h"
#include "cli/flags.h"
#include "common/run_lock.h"
#include "inventory/inventory.h"
#include "inventory/nic_table.h"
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

    // One adapter is chosen and flashed before the next is examined.
    const unsigned records = static_cast<unsigned>(
        std::min<size_t>(g_nNics > 0 ? static_cast<size_t>(g_nNics) : 0, g_ninfo.size()));
    for (unsigned i = 0; i < records; i++) {
        if (!(g_iFlag & FLAG_STOP))
            select_firmware(i);
        if (g_iFlag & FLAG_CANCELLED) {
            print_message("\nFirmware upgrade cancelled by User \n");
            note_exit_cause("the operator quit (or standard input ended) at a question");
            release_table();
            return 3;
        }
        if (fw_invalid == 1) {
            fw_invalid = 0;
            continue;
        }
        do_update_firmware(i);
        // An interrupt was held off until the burn ended; now it ends the
        // run as the operator's quit would.
        if (burn_interrupt()) {
            print_message("\nFirmware upgrade cancelled by User \n");
            note_exit_cause("interrupted by a signal; the adapters after the burn were left alone");
            release_table();
            return 3;
        }
    }

    result = closing_result();
    release_table();
    return result;
}
