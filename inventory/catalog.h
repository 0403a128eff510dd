// The firmware catalog "nic_fw/NICFWData.xml".
#pragma once

#include <string>
#include <vector>

#include "inventory/nic_table.h"

extern const char *const g_XMLFwFile; // "nic_fw/NICFWData.xml"
extern const char *const g_XMLNicName;
extern const char *const g_XMLVenId;
extern const char *const g_XMLDevId;
extern const char *const g_XMLSubVenId;
extern const char *const g_XMLPSID;
extern const char *const g_XMLSubDevId;
extern const char *const g_XMLrom;
extern const char *const g_XMLFwImage;

// Reads the whole catalog and appends to pXmlFwInfo (from index
// g_ninfo[nic_count].fw_count, at most pXmlFwInfo.size() entries) every
// element whose identity equals pciIdString; counts that fw_count up.
// Matches beyond the room are dropped and counted in *dropped_matches.
// Returns 1 when fw_count is not 0 afterwards, else 0. A catalog that cannot
// be opened is logged and ends the process with status 1.
int read_NIC_FW_xml_file(const std::string &pciIdString, std::vector<XMLFW_INFO> &pXmlFwInfo,
                         int *dropped_matches = nullptr);

// The identity "%04X-%04X-%04X-%04X-%s" by which catalog entries are matched.
std::string adapter_identity(int ven, int dev, int sub_ven, int sub_dev, const std::string &psid);
