// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for mstfwreset (Debian's mstflint package), bound over its
// installed path in the tests' private mount namespace. It answers from
// nic_fw/server.conf of the working directory and appends every argument
// list to nic_fw/mstfwreset.calls.
//
//   mstfwreset -d ADDRESS -y --level 3 reset

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "card_activation.h"
#include "server_description.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    sim::record_tool_call("mstfwreset", args);
    std::string text;
    const sim::ServerDescription d = sim::card_state(&text);
    if (args.size() != 7 || args[1] != "-d" || args[3] != "-y" || args[4] != "--level" ||
        args[5] != "3" || args[6] != "reset") {
        std::puts("-E- Bad command line");
        return 1;
    }
    const sim::PciFunction *f = d.find(args[2]);
    if (!f || !f->physfn.empty()) {
        std::printf("-E- Cannot open device %s\n", args[2].c_str());
        return 1;
    }
    if (f->mstfwreset_fail) {
        std::puts("-E- Failed to reset the device");
        return 1;
    }
    // A program of its own, unlike the kernel's reload: a signal meanwhile
    // ends it half way, the card not reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(f->mstfwreset_delay_ms));
    sim::bounce_links(d, *f);
    if (!sim::activate_card(d, text, *f, true))
        return 99;
    std::puts("-I- Reset level 3 done");
    return 0;
}
