// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for mstconfig (Debian's mstflint package), bound over its
// installed path in the tests' private mount namespace. It answers from
// nic_fw/server.conf of the working directory (the cfg_KEY=DEFAULT/CURRENT/NEXT
// options of the card's function), writes what it sets back there, and
// appends every argument list to nic_fw/mstconfig.calls.
//
//   mstconfig -e -d ADDRESS q
//   mstconfig -y -d ADDRESS set KEY=VALUE...
//
// Its error texts are its own; the layout of its answers follows the real
// tool's documented examples.

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card_activation.h"
#include "server_description.h"

namespace {

// The names a key's numbers are shown with, "" for a plain number.
const char *value_name(const std::string &key, int value) {
    if (key == "SRIOV_EN")
        return value == 1 ? "True" : value == 0 ? "False" : "";
    if (key.rfind("LINK_TYPE_P", 0) == 0)
        return value == 1 ? "IB" : value == 2 ? "ETH" : value == 3 ? "VPI" : "";
    return "";
}

std::string shown(const std::string &key, int value) {
    const char *name = value_name(key, value);
    return *name ? sim::printed("%s(%d)", name, value) : std::to_string(value);
}

// A value as the command line gives it: a number or one of the key's names.
std::optional<int> given_value(const std::string &key, const std::string &text) {
    for (int v = 0; v <= 3; ++v)
        if (*value_name(key, v) && strcasecmp(text.c_str(), value_name(key, v)) == 0)
            return v;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 6)
        return std::nullopt;
    return std::stoi(text);
}

struct Triple {
    int deflt = 0, current = 0, next = 0;
};

Triple triple(const std::string &text) {
    Triple t;
    // The description's parser checked the three numbers.
    if (std::sscanf(text.c_str(), "%d/%d/%d", &t.deflt, &t.current, &t.next) != 3)
        t = Triple{};
    return t;
}

const char *device_type(unsigned device) {
    switch (device) {
    case 0x1013:
        return "ConnectX4";
    case 0x1015:
        return "ConnectX4LX";
    case 0x1017:
        return "ConnectX5";
    default:
        return "ConnectX";
    }
}

void heading(const sim::PciFunction &f, const std::string &address) {
    std::printf("\nDevice #1:\n----------\n\nDevice type:    %s\nPCI device:     %s\n\n",
                device_type(f.device), address.c_str());
}

int query(const sim::PciFunction &f, const std::string &address) {
    heading(f, address);
    std::printf("Configurations:                              Default         Current         "
                "Next Boot\n");
    for (const auto &[key, text] : f.config) {
        const Triple t = triple(text);
        std::printf("%s        %-36s%-16s%-16s%s\n", t.next != t.deflt ? "*" : " ", key.c_str(),
                    shown(key, t.deflt).c_str(), shown(key, t.current).c_str(),
                    shown(key, t.next).c_str());
    }
    std::puts("The '*' shows parameters with next value different from default");
    return 0;
}

int set(std::string text, const sim::PciFunction &f, const std::string &address,
        const std::vector<std::string> &pairs) {
    std::vector<std::pair<std::string, int>> wanted;
    for (const std::string &pair : pairs) {
        const size_t eq = pair.find('=');
        const std::string key = pair.substr(0, eq);
        if (eq == std::string::npos || !f.config.count(key)) {
            std::printf("-E- The Device doesn't support %s parameter\n", key.c_str());
            return 1;
        }
        const std::optional<int> value = given_value(key, pair.substr(eq + 1));
        const int most = f.max_vfs.value_or(127);
        if (!value || (key == "NUM_OF_VFS" && *value > most)) {
            std::printf("-E- Bad value for %s: %s", key.c_str(), pair.substr(eq + 1).c_str());
            std::printf(key == "NUM_OF_VFS" ? " (max %d)\n" : "\n", most);
            return 1;
        }
        wanted.emplace_back(key, *value);
    }
    heading(f, address);
    std::printf("Configurations:                              Next Boot       New\n");
    for (const auto &[key, value] : wanted)
        std::printf("         %-36s%-16s%s\n", key.c_str(),
                    std::to_string(triple(f.config.at(key)).next).c_str(),
                    std::to_string(value).c_str());
    std::printf("\n Apply new Configuration? (y/n) [n] : y\nApplying... ");
    std::fflush(stdout);
    if (!f.config_fail.empty()) {
        std::printf("\n-E- %s\n", f.config_fail.c_str());
        return 3;
    }
    // A program of its own: a signal meanwhile ends it, nothing written.
    std::this_thread::sleep_for(std::chrono::milliseconds(f.config_delay_ms));
    for (const auto &[key, value] : wanted) {
        const Triple t = triple(f.config.at(key));
        text = sim::set_function_key(text, f.address, "cfg_" + key,
                                     sim::printed("%d/%d/%d", t.deflt, t.current, value))
                   .value_or(text);
    }
    if (!sim::write_file_atomic("nic_fw/server.conf", text))
        return 99;
    std::puts("Done!\n-I- Please reboot machine to load new configurations.");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    sim::record_tool_call("mstconfig", args);
    std::string text;
    const sim::ServerDescription d = sim::card_state(&text);
    const bool is_query = args.size() == 5 && args[1] == "-e" && args[2] == "-d" && args[4] == "q";
    const bool is_set = args.size() > 5 && args[1] == "-y" && args[2] == "-d" && args[4] == "set";
    if (!is_query && !is_set) {
        std::puts("-E- Bad command line");
        return 1;
    }
    const sim::PciFunction *f = d.find(args[3]);
    if (!f || !f->physfn.empty()) {
        std::printf("-E- Failed to open device: %s. No such device\n", args[3].c_str());
        return 1;
    }
    if (is_query && f->config_query_fail) {
        std::puts("-E- Failed to query device current configuration");
        return 1;
    }
    if (is_query) {
        // Reading the configuration takes as long as reading the flash.
        std::this_thread::sleep_for(std::chrono::milliseconds(f->query_delay_ms));
        return query(*f, args[3]);
    }
    return set(text, *f, args[3], std::vector<std::string>(args.begin() + 5, args.end()));
}
