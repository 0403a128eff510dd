// SPDX-License-Identifier: GPL-2.0-or-later
// What runpak-activate asks iproute2's devlink, and what it makes of the answers.
// devlink and mstfwreset run out of the terminal's interrupt
// (run_captured_shielded): a reset must not be cut short.
#pragma once

#include <string>

// A card's firmware as devlink reports it.
struct DevlinkInfo {
    bool known = false; // false: devlink does not know the device, or its answer is unusable
    std::string reason; // why not known
    std::string psid;   // fixed fw.psid (or board.id); "" when not reported
    std::string running, stored;
};

// "pci/DDDD:BB:DD.F" for a domain-qualified address.
std::string devlink_handle(const std::string &qualified);

// Reads the output of `devlink -j dev info HANDLE`: running and stored
// fw.version (or the generic "fw"); a missing stored version is the running
// one, as a driver reports nothing stored when nothing is pending. An
// answer that is not JSON, or holds no running version, is not known.
DevlinkInfo parse_devlink_info(const std::string &json, const std::string &handle);

// How a devlink or mstfwreset run went.
struct ToolRun {
    bool ok = false;
    std::string message; // its error text on one line (printable), "" when ok
};

// `devlink -j dev info HANDLE`.
DevlinkInfo devlink_info(const std::string &devlink, const std::string &qualified);

// `devlink dev reload HANDLE action fw_activate`, with `limit no_reset` for
// a live patch.
ToolRun devlink_fw_activate(const std::string &devlink, const std::string &qualified,
                            bool live_patch);

// True when a failed reload says that devlink cannot reload this device
// at all (the driver offers no such reload), as opposed to a reload that
// was tried and failed.
bool reload_unsupported(const ToolRun &run);

// True when a failed reload says that the kernel refused it because the
// firmware can only be activated by a reboot ("FW activate requires
// reboot"): nothing was done to the card, and no other tool can do more.
bool reboot_required(const ToolRun &run);

// `mstfwreset -d ADDRESS -y --level 3 reset`.
ToolRun mstfwreset_reset(const std::string &mstfwreset, const std::string &qualified);

// The command line shown in the log and by --dry-run.
std::string fw_activate_command(const std::string &qualified, bool live_patch);
std::string mstfwreset_command(const std::string &qualified);
