// SPDX-License-Identifier: GPL-2.0-or-later
#include "listing/listing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/event_log.h"
#include "integrity/image_check.h"
#include "inventory/inventory.h"
#include "inventory/nic_table.h"
#include "upgrade/version.h"

namespace {

// The index is not checked: idx must name an existing record of g_ninfo.
void print_block(unsigned idx) {
    const nic_info &nic = g_ninfo[idx];
    const std::string &iface = text_or_empty(nic.pinterfacename);
    // Without a catalog entry no product name is known: the name stays empty.
    const std::string &product = text_or_empty(nic.pxmlName[0]);

    print_message(" PCI-ID              \t\tNIC\n");
    print_message(format("%04X-%04X-%04X-%04X \t%s \n\n", nic.ven_id, nic.dev_id, nic.sub_ven_id,
                         nic.sub_dev_id, product.c_str()));

    std::vector<std::string> versions;
    std::vector<int64_t> keys;
    // Both vectors are passed on together, since sort_fw takes the version texts along with their
    // keys. With no catalog entry versions can be empty, which is tested before versions[0] is
    // read.
    build_version_table(idx, versions, keys);
    sort_fw(idx, versions, keys);

    print_message("     (Installed)           (Available)\n");
    print_message("     Image      Version      Image        Version     \t\tInterface\n");
    print_message(std::string(72, '-') + "\n");
    std::string installed = version_text(nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel);
    if (!versions.empty())
        print_message(format("      ROM       %s    ROM\t\t%10s\t\t%s\n", installed.c_str(),
                             versions[0].c_str(), iface.c_str()));
    else
        print_message(format("      ROM       %s    ROM\t\tNothing\t\t\t%s\n", installed.c_str(),
                             iface.c_str()));
    // The installed version shares its row with versions[0], so this starts at 1 and leaves the
    // left columns blank: three versions give one full row and two short ones.
    for (size_t i = 1; i < versions.size(); i++)
        print_message(format("                               \t\t%10s\t\t%s\n", versions[i].c_str(),
                             iface.c_str()));
    print_message("\n");
}

} // namespace

int show_current() {
    open_event_log();
    // The status is not looked at: if no port is found or none can be queried, the loop below
    // meets no usable record and prints no block.
    build_NIC_list();
    std::vector<std::string> offered;
    for (int i = 0; i < g_nNics; i++) {
        const nic_info &nic = g_ninfo[static_cast<size_t>(i)];
        if (!(nic.flags & NIC_USABLE))
            continue;
        print_block(static_cast<unsigned>(i));
        // The clamp keeps e inside the fixed array whatever fw_count says. Entries without an
        // image name are left out, and an image offered to two adapters is listed twice.
        for (int e = 0; e < std::min(nic.fw_count, MAX_FW_ENTRIES); e++)
            if (nic.pxmlFwImage[static_cast<size_t>(e)])
                offered.push_back(*nic.pxmlFwImage[static_cast<size_t>(e)]);
    }
    // So the operator sees before an upgrade what the image check would refuse.
    for (const std::string &note : digest_list_notes(offered))
        print_message(note + "\n");
    return 0;
}
