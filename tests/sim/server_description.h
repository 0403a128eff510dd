// SPDX-License-Identifier: GPL-2.0-or-later
// Simulated server description: one text file that states the PCI functions
// of a test server and how the stand-in flash tool answers for each of them.
// Shared by the stand-in tools and the test kit.
//
// One PCI function per line, '#' starts a comment:
//   04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1090120019 column=18
//   0001:81:00.0 15b3 1015 0200 15b3 0003 fw=14.2.1000 psid=MT_2 vfs=8
// (an address without domain is in domain 0000; vfs=N gives the function N
// SR-IOV virtual functions, see PciFunction)
// and tool-wide options on lines beginning with "@tool":
//   @tool remove_after_queries=2 unexec_after_queries=2
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// A network interface of a function: sysfs net/NAME with its operstate.
struct NetInterface {
    std::string name;
    bool up = true;
    std::string upper; // an interface stacked on it (a bond, a bridge), or ""
};

// A devlink health reporter of a function (health=fw:0,fw_fatal:2:error).
struct HealthReporter {
    std::string name;
    unsigned long errors = 0;
    std::string state = "healthy";
};

struct PciFunction {
    std::string address; // "bb:dd.f" in domain 0, "dddd:bb:dd.f" in any other
    unsigned domain = 0, bus = 0, dev = 0, func = 0;
    unsigned vendor = 0, device = 0;
    unsigned class_code = 0; // 16-bit base class and subclass, e.g. 0x0200
    unsigned subsystem_vendor = 0, subsystem_device = 0;
    std::optional<std::string> fw;   // absent: no "FW Version" line in the query
    std::optional<std::string> psid; // absent: no "PSID" line in the query
    int column = 18;                 // where the query values start
    bool warning = false;            // a "-W-" line before the fields
    bool query_fail = false;         // query and burn answer "-E- Cannot open Device"
    std::optional<int> burn_status;  // burn prints burn_text and ends with this status
    std::string burn_text;
    std::optional<int> burn_signal; // burn kills itself with this signal
    std::string omit;               // a subsystem_* attribute left out of sysfs
    int burn_delay_ms = 0;          // the burn pauses this long before it writes the flash
    bool burn_hold = false;         // the burn pauses until nic_fw/burn.release exists
    int burn_output_kb = 0;         // the burn prints this many KiB of progress lines
    int query_noise_kb = 0;         // the query prints this many KiB of lines before its fields
    int query_line_kb = 0;          // the query prints one line this many KiB long before them
    int query_delay_ms = 0;         // the query takes this long before it prints anything
    bool end_at_psid = false;       // the query output ends with the PSID value, without line feed
    // The card's identity in the query: "GUIDs:" with guid first, or "Base
    // GUID:" with base_guid (instead of "GUIDs:"), and "MACs:" with mac
    // first. Without them: "GUIDs: N/A" and a MAC of the device's own,
    // 02 + domain + bus + device + port.
    std::string guid, base_guid, mac;
    // SR-IOV: a physical function with vfs=N gets N virtual functions of
    // device ID vf_device (default: its own plus one) in its domain, the
    // first at vf_at ("bb:dd.f"; default: the function after it), the others
    // at the following routing IDs. They are functions of the description
    // too, with physfn set, and the flash tool answers for them with their
    // physical function's firmware, as if they had a flash of their own.
    int vfs = 0;
    std::string vf_at;
    std::optional<unsigned> vf_device;
    std::vector<std::string> virtfns; // addresses of its virtual functions
    std::string physfn;               // of a virtual function: its physical function's address
    // Firmware activation (the devlink and mstfwreset stand-ins): fw is
    // the stored firmware, running what the card runs (absent: fw).
    std::optional<std::string> running;
    bool devlink = true;           // devlink=0: devlink does not know the device
    bool live_refused = false;     // live=refuse: the live patch is refused
    std::string reset = "ok";      // reset=fail|unsupported|reboot (see tests/README.md)
    bool mstfwreset_fail = false;  // mstfwreset=fail
    int mstfwreset_delay_ms = 0;   // mstfwreset takes this long before it resets; signals end it
    bool info_garbled = false;     // info=garbled: devlink's dev info answer is not JSON
    bool stays_old = false;        // stays_old=1: activations succeed, running stays
    std::vector<NetInterface> net; // net=eth0,eth1:down: its network interfaces
    int link_back_ms = 100;        // after a reset its links are down this long; -1: never
    int reload_delay_ms = 0;       // a devlink reload takes this long, signals held off meanwhile
    // devlink health reporters: "" none, "unsupported" (a devlink without
    // health), "fail" (its command fails), or NAME:ERRORS[:STATE],...
    std::string health;
    std::optional<std::string> health_after; // health= once the card is activated
    // Non-volatile configuration (the mstconfig stand-in): each key the
    // card offers, cfg_KEY=DEFAULT/CURRENT/NEXT in numbers; a set writes
    // NEXT, a firmware reset moves NEXT into CURRENT.
    std::map<std::string, std::string> config;
    std::optional<int> max_vfs;     // the most NUM_OF_VFS taken; sysfs sriov_totalvfs too
    std::string config_fail;        // config_fail=TEXT: a set prints "-E- TEXT" and ends with 3
    int config_delay_ms = 0;        // a set takes this long before it writes; signals end it
    bool config_stays = false;      // config_stays=1: a firmware reset leaves NEXT waiting
    bool config_query_fail = false; // config_query=fail: a query prints "-E- ..." and ends with 1
};

struct ToolOptions {
    // The flash tool deletes its own executable after this many query calls.
    std::optional<int> remove_after_queries;
    // The flash tool clears its own execute bits after this many query calls.
    std::optional<int> unexec_after_queries;
};

struct ServerDescription {
    std::vector<PciFunction> functions;
    ToolOptions tool;

    // The function at that address ("bb:dd.f" is in domain 0000), or null.
    const PciFunction *find(const std::string &address) const;
};

// The reporters of a health= value, or nullopt when it lists none
// (empty, "unsupported", "fail", malformed).
std::optional<std::vector<HealthReporter>> health_reporters(const std::string &value);

// Parses a description. On a malformed line returns nullopt and puts
// "line N: reason" into *error.
std::optional<ServerDescription> parse_description(const std::string &text, std::string *error);

// Reads and parses a description file; the error names the file.
std::optional<ServerDescription> read_description(const std::string &path, std::string *error);

// The umockdev device file that makes libpci and sysfs show these functions
// (a lone host bridge, class 0600, when there are none).
std::string umockdev_device_file(const ServerDescription &d);

// The canonical form of an address ("bb:dd.f" in domain 0, "dddd:bb:dd.f"
// in any other; "0000:bb:dd.f" gives "bb:dd.f"), or nullopt when the text
// names no function.
std::optional<std::string> canonical_address(const std::string &text);

// Returns the description text with "key=value" set on the line of that
// address (added when the line lacks the key); other lines stay verbatim.
// Returns nullopt when no line has that address.
std::optional<std::string> set_function_key(const std::string &text, const std::string &address,
                                            const std::string &key, const std::string &value);

// Firmware images of the simulated repository are small text files:
//   RUNPAK-TEST-IMAGE
//   PSID=MT_1090120019
//   VERSION=2.9.1000
struct ImageInfo {
    std::string psid, version;
    int query_delay_ms = 0; // QUERY_DELAY_MS=: how long a query of the image takes
};
std::string image_file_text(const std::string &psid, const std::string &version);
// nullopt when the text is not such an image or lacks PSID or VERSION.
std::optional<ImageInfo> parse_image(const std::string &text);

// Percent escaping used for values in descriptions and for recorded calls:
// '%', blanks, '#', '=' and control characters become %XX.
std::string percent_encode(const std::string &s);

// printf into a string of any length; empty when the format fails.
std::string printed(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string percent_decode(const std::string &s);

// One recorded argument list per line: the arguments percent-encoded,
// separated by single blanks.
std::string encode_call(const std::vector<std::string> &args);
std::vector<std::string> decode_call(const std::string &line);

// Whole-file helpers; read_file returns nullopt when the file cannot be read.
std::optional<std::string> read_file(const std::string &path);
// Writes to path + ".tmp" and renames, so a reader never sees half a file.
bool write_file_atomic(const std::string &path, const std::string &content);

} // namespace sim
