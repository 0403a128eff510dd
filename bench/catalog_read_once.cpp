// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the catalog nic_fw/NICFWData.xml of the working directory once for one
// adapter identity, as the inventory does for each vendor port, and prints the
// number of matching entries.
//
//   catalog_read_once VENDOR DEVICE SUBVENDOR SUBDEVICE PSID    (IDs in hex)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/console.h"
#include "inventory/catalog.h"
#include "inventory/nic_table.h"

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s VENDOR DEVICE SUBVENDOR SUBDEVICE PSID\n", argv[0]);
        return 2;
    }
    int ven = static_cast<int>(strtol(argv[1], nullptr, 16));
    int dev = static_cast<int>(strtol(argv[2], nullptr, 16));
    int sub_ven = static_cast<int>(strtol(argv[3], nullptr, 16));
    int sub_dev = static_cast<int>(strtol(argv[4], nullptr, 16));

    // The reader counts the matches up in the record at nic_count.
    g_ninfo.assign(1, nic_info{});
    nic_count = 0;
    sub_ven_id_new = format("%04X", sub_ven);
    sub_dev_id_new = format("%04X", sub_dev);
    std::vector<XMLFW_INFO> entries(MAX_FW_ENTRIES);
    read_NIC_FW_xml_file(adapter_identity(ven, dev, sub_ven, sub_dev, argv[5]), entries);
    printf("%d\n", g_ninfo[0].fw_count);
    return 0;
}
