// SPDX-License-Identifier: GPL-2.0-or-later
// What runpak-activate asks iproute2's devlink, and what it makes of the answers.
// devlink and mstfwreset run out of the terminal's interrupt
// (run_captured_shielded): a reset must not be cut short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// One health reporter of a device, as devlink reports it.
struct HealthReporter {
    std::string name;    // "fw", "fw_fatal"
    std::string state;   // "healthy", "error"
    uint64_t errors = 0; // the errors it has reported since the driver registered it
};

// A device's health reporters.
struct DevlinkHealth {
    bool read = false; // false: the answer could not be had or read
    // The device's own reporters, in devlink's order; none when read and
    // the device has none, or devlink or the kernel knows no health
    // reporters at all. Those of its ports are not among them: a reset
    // makes the ports anew, and their counts start again.
    std::vector<HealthReporter> reporters;
    std::string note; // why none, or why not read; "" when there are reporters
};

// Reads the device's reporters from the output of `devlink -j health show`:
// {"health":{"HANDLE":[{"reporter":"fw","state":"healthy","error":0,...}],
// "HANDLE/PORT":[...], ...}}. No entry for the handle is a device without
// reporters; an answer that is not JSON, or a reporter of the device
// without a name, state or error count, is not read.
DevlinkHealth parse_devlink_health(const std::string &json, const std::string &handle);

// `devlink -j health show`, every device's reporters, read for the one of
// the address: the iproute2 of Debian 12 (6.1) takes a device only with a
// reporter's name ("Reporter's name is expected."). A devlink without the
// health object, or a kernel without its commands, is a device without
// reporters, with the answer as its note; any other failure is not read.
DevlinkHealth devlink_health(const std::string &devlink, const std::string &qualified);

// `mstfwreset -d ADDRESS -y --level 3 reset`.
ToolRun mstfwreset_reset(const std::string &mstfwreset, const std::string &qualified);

// The command line shown in the log and by --dry-run.
std::string fw_activate_command(const std::string &qualified, bool live_patch);
std::string mstfwreset_command(const std::string &qualified);
