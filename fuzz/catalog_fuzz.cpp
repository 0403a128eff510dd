// SPDX-License-Identifier: GPL-2.0-or-later
// The catalog reader on any file: each input is written as the catalog
// nic_fw/NICFWData.xml and read for one adapter identity, once with the
// inventory's room of entries and once with the report-driven update's one.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "inventory/catalog.h"
#include "inventory/nic_table.h"

namespace {

// The adapter the seeds describe: 15B3:1003, subsystem 15B3:0050.
const char *const kPsid = "MT_1090120019";

bool empty_entry(const XMLFW_INFO &e) {
    return !e.pxmlName && !e.pxmlVenId && !e.pxmlDevId && !e.pxmlSubVenId && !e.pxmlSubDevId &&
           !e.pxmlRom && !e.pxmlFwImage && !e.pxmlPSID;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    write_input(g_XMLFwFile, data, size);
    const std::string identity = adapter_identity(0x15B3, 0x1003, 0x15B3, 0x0050, kPsid);
    for (size_t room : {static_cast<size_t>(MAX_FW_ENTRIES), static_cast<size_t>(1)}) {
        g_ninfo.assign(1, nic_info{});
        nic_count = 0;
        sub_ven_id_new = "15B3";
        sub_dev_id_new = "0050";
        std::vector<XMLFW_INFO> entries(room);
        int dropped = -1;
        int found = read_NIC_FW_xml_file(identity, entries, &dropped);

        const int n = g_ninfo[0].fw_count;
        FUZZ_CHECK(entries.size() == room);
        FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) <= room);
        FUZZ_CHECK(found == (n != 0 ? 1 : 0));
        FUZZ_CHECK(dropped >= 0);
        for (size_t i = 0; i < room; i++) {
            const XMLFW_INFO &e = entries[i];
            if (i >= static_cast<size_t>(n)) {
                // Nothing may go to an entry that was not appended.
                FUZZ_CHECK(empty_entry(e));
                continue;
            }
            // Only an element of exactly this identity is appended.
            FUZZ_CHECK(e.pxmlVenId == std::string("15B3"));
            FUZZ_CHECK(e.pxmlDevId == std::string("1003"));
            FUZZ_CHECK(e.pxmlPSID == std::string(kPsid));
            FUZZ_CHECK(e.pxmlSubVenId == std::string("15B3"));
            FUZZ_CHECK(e.pxmlSubDevId == std::string("0050"));
        }
    }
    return 0;
}
