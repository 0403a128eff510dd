// SPDX-License-Identifier: GPL-2.0-or-later
// The discovery report written and read back: the input gives the texts a
// record may hold from outside (the PSID the flash tool printed, and the
// product name, MAC and slot texts), separated by NUL bytes. Whatever they
// are, the report is saved whole and reads back with every device, each
// text as the writer could carry it.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "fuzz_support.h"
#include "inventory/nic_table.h"
#include "report/report_reader.h"
#include "report/report_writer.h"
#include "report/xml_text.h"

namespace {

nic_info usable(const std::string &address, const std::string &psid) {
    nic_info nic;
    nic.pinterfacename = address;
    nic.pbus_info = address;
    nic.ven_id = 0x15B3;
    nic.dev_id = 0x1003;
    nic.sub_ven_id = 0x15B3;
    nic.sub_dev_id = 0x0050;
    nic.psid = psid;
    nic.uCurROMmaj = 2;
    nic.uCurROMmin = 3;
    nic.flags = NIC_USABLE;
    return nic;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    enter_scratch_dir();
    g_iFlag = FLAG_DISCOVER;
    g_XMLDiscoveryReport = "report.xml";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words = split_words(data, size, 4);
    words.resize(4);
    const std::string &psid = words[0], &product = words[1], &mac = words[2], &slot = words[3];

    g_ninfo = {usable("04:00.0", psid), usable("05:00.0", "P_2")};
    g_ninfo[0].pxmlName[0] = product;
    g_ninfo[0].pcurrent_mac = mac;
    g_ninfo[0].pPort = slot;
    g_nNics = 2;
    FUZZ_CHECK(xml_discovery_report() == 0);

    int deviceCnt = 0;
    FUZZ_CHECK(load_discovery_report("report.xml", &deviceCnt) == 0);
    FUZZ_CHECK(deviceCnt == 2);
    FUZZ_CHECK(firmware_id[0] == xml_text(psid));
    FUZZ_CHECK(firmware_id[1] == "P_2");
    FUZZ_CHECK(g_ninfo[0].pxmlName[0] == xml_text(product));
    FUZZ_CHECK(g_ninfo[0].pcurrent_mac == xml_text(mac));
    FUZZ_CHECK(g_ninfo[0].pPort == xml_text(slot));
    FUZZ_CHECK(g_ninfo[1].pbus_info == std::string("05:00.0"));
    // Installed 2.3.0 read back; no catalog entry, so the action asks for nothing.
    FUZZ_CHECK(g_ninfo[1].flags == NIC_USABLE);
    FUZZ_CHECK(g_ninfo[1].uCurROMmaj == 2 && g_ninfo[1].uCurROMmin == 3);
    return 0;
}
