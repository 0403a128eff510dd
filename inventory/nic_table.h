// SPDX-License-Identifier: GPL-2.0-or-later
// The adapter table: one record per adapter, shared by every run mode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Catalog entries a record holds.
inline constexpr int MAX_FW_ENTRIES = 100;

inline constexpr int NIC_USABLE = 0x1;   // flags: version (and PSID) known
inline constexpr int NIC_SELECTED = 0x2; // flags: selected for flashing

using Text = std::optional<std::string>; // an absent text is nullopt

struct nic_info {
    Text pinterfacename; // PCI address, or the report's device_id
    Text pfirmware_ver;  // installed version as the flash tool reports it
    Text pbus_info;      // PCI address: flash tool argument, messages, report
    int32_t ven_id = 0;
    int32_t dev_id = 0;
    int32_t sub_ven_id = 0;
    int32_t sub_dev_id = 0;
    Text busnumber; // address parts as written in a report
    Text devicenumber;
    Text funcnumber;
    Text pcurrent_mac; // MAC text; the inventory leaves it absent
    uint32_t uCurROMmaj = 0;
    uint32_t uCurROMmin = 0;
    uint32_t uCurROMrel = 0;
    std::array<uint32_t, MAX_FW_ENTRIES> uFwROMmaj{}; // triple of catalog entry i
    std::array<uint32_t, MAX_FW_ENTRIES> uFwROMmin{};
    std::array<uint32_t, MAX_FW_ENTRIES> uFwROMrel{};
    std::array<Text, MAX_FW_ENTRIES> pxmlName;    // product name of entry i
    std::array<Text, MAX_FW_ENTRIES> pxmlFwImage; // image file name of entry i, in nic_fw/
    Text pPort;                                   // slot text of a report
    int32_t flags = 0;                            // NIC_USABLE, NIC_SELECTED
    int fw_count = 0;                             // catalog entries held, 0..MAX_FW_ENTRIES
    Text psid;                                    // board identifier from the flash tool
    Text paction;                                 // report: the recommended action as written
    Text pversion; // report: the firmware item's version, the one to burn
    Text pcard;    // the card, from the query (QueryOutput::card()); absent: unknown
};

// One catalog entry as the catalog reader returns it.
struct XMLFW_INFO {
    Text pxmlName;
    Text pxmlVenId;
    Text pxmlDevId;
    Text pxmlSubVenId;
    Text pxmlSubDevId;
    Text pxmlRom;
    Text pxmlFwImage;
    Text pxmlPSID;
};

extern std::vector<nic_info> g_ninfo; // the table; built by the inventory or the report reader
extern int32_t g_nNics;               // records of the inventory; 0 in the report-driven update
extern int32_t g_nMellanoxPorts;      // vendor ports found by the inventory
extern int32_t g_nLeftOutPorts;       // vendor ports beyond the table's room, not examined
extern int32_t g_nUnqueriedPorts;     // vendor ports whose query gave no version or PSID
extern int nic_count;                 // record whose fw_count the catalog reader counts up
extern std::vector<int> fw_number;    // per record, the catalog entry chosen for flashing
extern std::vector<std::string> firmware_id; // per report device, its PSID
extern std::string sub_ven_id_new; // "%04X" subsystem vendor of the adapter being looked up
extern std::string sub_dev_id_new; // "%04X" subsystem device of that adapter
extern int fw_invalid;             // 1: skip the flash step for the adapter just examined
extern int fw_invalid_count;       // adapters skipped as up to date under -s alone
extern int read_discovery;         // 1: the run is driven by a discovery report
extern const int class_code[4];    // accepted PCI classes: 0x0C06, 0x0200, 0x0280, 0x0207
extern std::string bus_info;       // scratch PCI address built by the report reader

// True when text is present and contains needle.
bool text_contains(const Text &text, const char *needle);

// The text, or "" when absent.
const std::string &text_or_empty(const Text &text);
