/*
 * Puts the process-wide run variables back to zero or empty, so that nothing collected by one run
 * reaches the next.
 */
#include "run_state.h"

#include "cli/flags.h"
#include "inventory/nic_table.h"
#include "upgrade/version.h"

void reset_run_state() {
    g_iFlag = 0;
    silent = 0;
    g_XMLDiscoveryReport.clear();
    g_ninfo.clear();
    g_nNics = 0;
    g_nMellanoxPorts = 0;
    nic_count = 0;
    fw_number.clear();
    firmware_id.clear();
    fw_invalid = 0;
    fw_invalid_count = 0;
    read_discovery = 0;
    ver_buf.clear();
}
