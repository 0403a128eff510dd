// SPDX-License-Identifier: GPL-2.0-or-later
#include "inventory/nic_table.h"

#include <cstring>

std::vector<nic_info> g_ninfo;
int32_t g_nNics = 0;
int32_t g_nMellanoxPorts = 0;
int32_t g_nLeftOutPorts = 0;
int32_t g_nUnqueriedPorts = 0;
int nic_count = 0;
std::vector<int> fw_number;
std::vector<std::string> firmware_id;
std::string sub_ven_id_new;
std::string sub_dev_id_new;
int fw_invalid = 0;
int fw_invalid_count = 0;
int read_discovery = 0;
// Declared extern in the header: without that include, a const at namespace scope would get
// internal linkage and other files could not link to it.
const int class_code[4] = {0x0C06, 0x0200, 0x0280, 0x0207};
std::string bus_info;

bool text_contains(const Text &text, const char *needle) {
    return text && text->find(needle) != std::string::npos;
}

const std::string &text_or_empty(const Text &text) {
    // A static string outlives the call, so the returned reference stays valid.
    static const std::string empty;
    return text ? *text : empty;
}
