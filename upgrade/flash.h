// Flashing one adapter through the flash tool.
#pragma once

#include <string>

// Burns the image chosen for record uNicIdx when it is selected and records
// the outcome bits. Returns 0 when nothing was burnt or the burn succeeded,
// otherwise the status of the refusal search (0 when the refusal was found).
int do_update_firmware(unsigned uNicIdx);

// The twelve characters of a colon-form MAC without its separators.
std::string format_mac(const std::string &pStrTok);
