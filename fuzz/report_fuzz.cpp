// SPDX-License-Identifier: GPL-2.0-or-later
// The discovery report reader on any file: both passes and the node
// handling fill the table from the input written as report.xml.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "inventory/catalog.h"
#include "inventory/nic_table.h"
#include "report/report_reader.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_input("report.xml", data, size);
    g_ninfo.clear();
    firmware_id.clear();
    bus_info.clear();

    int deviceCnt = -1;
    int rc = load_discovery_report("report.xml", &deviceCnt);
    FUZZ_CHECK(rc == 0 || rc == 2);
    FUZZ_CHECK(deviceCnt >= 0);
    FUZZ_CHECK(rc == 2 || deviceCnt <= MAX_REPORT_DEVICES);
    // The table is sized by the first pass, or not made when that failed.
    FUZZ_CHECK(g_ninfo.size() == firmware_id.size());
    FUZZ_CHECK(g_ninfo.empty() || g_ninfo.size() == static_cast<size_t>(deviceCnt));
    if (rc == 0)
        FUZZ_CHECK(g_ninfo.size() == static_cast<size_t>(deviceCnt));

    // What the update does with each record before any burn.
    for (size_t d = 0; d < g_ninfo.size(); d++) {
        const nic_info &R = g_ninfo[d];
        FUZZ_CHECK((R.flags & ~(NIC_USABLE | NIC_SELECTED)) == 0);
        FUZZ_CHECK(R.ven_id >= 0 && R.ven_id <= 0xFFFF);
        FUZZ_CHECK(R.dev_id >= 0 && R.dev_id <= 0xFFFF);
        FUZZ_CHECK(R.sub_ven_id >= 0 && R.sub_ven_id <= 0xFFFF);
        FUZZ_CHECK(R.sub_dev_id >= 0 && R.sub_dev_id <= 0xFFFF);
        FUZZ_CHECK(R.fw_count == 0);
        std::string identity =
            adapter_identity(R.ven_id, R.dev_id, R.sub_ven_id, R.sub_dev_id, firmware_id[d]);
        FUZZ_CHECK(identity.size() == 20 + firmware_id[d].size());
        // "dddd:bb:dd.f" at the longest; domain 0 only ever in the short form.
        if (R.pbus_info && usable_pci_address(*R.pbus_info)) {
            FUZZ_CHECK(R.pbus_info->size() <= 12);
            FUZZ_CHECK(R.pbus_info->rfind("0000:", 0) != 0);
        }
    }
    return 0;
}
