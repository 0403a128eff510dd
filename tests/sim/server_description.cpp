// SPDX-License-Identifier: GPL-2.0-or-later
#include "server_description.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

// Turns the text description of a simulated server into PciFunction records and renders those as a
// umockdev device file. parse_description strips comments, splits each line at blanks, fills one
// record per line and, once all lines are read, derives the virtual functions. Addresses are kept
// in one canonical spelling so that lookups and links can compare plain strings. set_function_key
// edits the text itself rather than the parsed form, and the percent coding lets values and
// recorded calls survive the splitting at blanks. The rest handles test image texts, formatted
// strings and whole files.
std::vector<std::string> split_blanks(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Callers rely on the result being an exact prefix of the line: set_function_key finds the comment
// again by cutting the line at the length of this result. A '#' inside a value has to be written
// as %23, since the cut ignores where the '#' stands.
std::string strip_comment(const std::string &line) {
    auto hash = line.find('#');
    return hash == std::string::npos ? line : line.substr(0, hash);
}

// At most eight digits are taken, so the value fits 32 bits and the multiplication cannot wrap
// before the comparison with max. A "0x" prefix is refused because 'x' is no hex digit.
std::optional<unsigned> parse_hex(const std::string &s, unsigned max) {
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0)
            return std::nullopt;
        v = v * 16 + unsigned(d);
    }
    if (v > max)
        return std::nullopt;
    return v;
}

// The whole text has to be the number: for "12ab" stoi stops after 2 of 4 characters, so the
// result is nullopt. Negative numbers are accepted, which is why callers that need a count test
// for >= 0 themselves.
std::optional<int> parse_int(const std::string &s) {
    if (s.empty())
        return std::nullopt;
    size_t used = 0;
    try {
        int v = std::stoi(s, &used);
        if (used != s.size())
            return std::nullopt;
        // An out-of-range or non-numeric text makes stoi throw, and the handler below turns that
        // into the same nullopt.
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// Domain 0 is left out, so each function has exactly one spelling, on which the string comparison
// in ServerDescription::find depends.
std::string address_text(unsigned domain, unsigned bus, unsigned dev, unsigned func) {
    if (domain == 0)
        return printed("%02x:%02x.%u", bus, dev, func);
    return printed("%04x:%02x:%02x.%u", domain, bus, dev, func);
}

// "bb:dd.f" with two hex digits for bus and device and one digit 0..7,
// optionally after a domain of four hex digits and ":".
bool parse_address(const std::string &text, PciFunction &f) {
    std::string s = text;
    unsigned domain = 0;
    // Twelve characters are four domain digits, a colon and the seven of "bb:dd.f". "0001:81:00.0"
    // gives domain 1 and leaves "81:00.0" for the checks below.
    if (s.size() == 12 && s[4] == ':') {
        auto d = parse_hex(s.substr(0, 4), 0xffff);
        if (!d)
            return false;
        domain = *d;
        s = s.substr(5);
    }
    if (s.size() != 7 || s[2] != ':' || s[5] != '.')
        return false;
    auto bus = parse_hex(s.substr(0, 2), 0xff);
    // A device number has five bits, so "04:20.0" is refused although 20 is valid hex.
    auto dev = parse_hex(s.substr(3, 2), 0x1f);
    auto func = parse_hex(s.substr(6, 1), 7);
    if (!bus || !dev || !func)
        return false;
    // f is written only after every part has been accepted, so a failed parse leaves it as it was.
    // The address is built anew from the numbers, which turns "0000:04:00.0" into "04:00.0" and
    // upper-case digits into lower case.
    f.domain = domain, f.bus = *bus, f.dev = *dev, f.func = *func;
    f.address = address_text(f.domain, f.bus, f.dev, f.func);
    return true;
}

// The sysfs directory name of a canonical address.
std::string sysfs_name(const std::string &address) {
    // Seven characters mean that the domain was left out because it is 0; sysfs names spell it
    // out. The argument has to be canonical already.
    return address.size() == 7 ? "0000:" + address : address;
}

// Packs eight bits of bus, five of device and three of function: 81:02.3 gives 0x8100 | 0x10 | 3 =
// 0x8113. The domain is not part of it, so two results are comparable only within one domain.
unsigned routing_id(const PciFunction &f) {
    return f.bus << 8 | f.dev << 3 | f.func;
}

// The virtual functions of every function with vfs=N, appended to the list.
std::optional<std::string> add_virtual_functions(ServerDescription &d) {
    // The count is taken before the loop because the loop appends to the same vector; the new
    // virtual functions must not be visited as physical ones.
    const size_t physical = d.functions.size();
    for (size_t i = 0; i < physical; ++i) {
        if (d.functions[i].vfs == 0)
            continue;
        PciFunction first;
        unsigned rid = routing_id(d.functions[i]) + 1;
        if (!d.functions[i].vf_at.empty()) {
            // Virtual functions take their domain from the physical function, so vf_at may not
            // name one other than 0.
            if (!parse_address(d.functions[i].vf_at, first) || first.domain != 0)
                return "bad vf_at " + d.functions[i].vf_at;
            rid = routing_id(first);
        }
        // Counting up the routing ID carries from function to device to bus. For 04:00.0 with
        // vfs=8 the IDs run from 0x0401 to 0x0408, that is from 04:00.1 to 04:01.0.
        for (int k = 0; k < d.functions[i].vfs; ++k, ++rid) {
            // The reference is taken afresh in each round because the push_back at the end of the
            // round may move the vector's elements and leave it dangling. Nothing may use pf after
            // that push_back.
            const PciFunction &pf = d.functions[i];
            // A routing ID has 16 bits; a larger one would need a bus number above ff.
            if (rid > 0xffff)
                return "virtual functions of " + pf.address + " beyond bus ff";
            PciFunction vf;
            vf.domain = pf.domain, vf.bus = rid >> 8, vf.dev = (rid >> 3) & 0x1f, vf.func = rid & 7;
            vf.address = address_text(vf.domain, vf.bus, vf.dev, vf.func);
            // This catches clashes both with functions written in the text and with virtual
            // functions appended earlier, including those of another physical function.
            if (d.find(vf.address))
                return "virtual function " + vf.address + " of " + pf.address + " given twice";
            vf.vendor = pf.vendor;
            vf.device = pf.vf_device.value_or(pf.device + 1);
            vf.class_code = pf.class_code;
            vf.subsystem_vendor = pf.subsystem_vendor;
            vf.subsystem_device = pf.subsystem_device;
            vf.physfn = pf.address;
            // The order of virtfns is that of the routing IDs; umockdev_device_file numbers the
            // virtfnN links by it and takes the first entry for sriov_offset.
            d.functions[i].virtfns.push_back(vf.address);
            d.functions.push_back(std::move(vf));
        }
    }
    return std::nullopt;
}

// "eth0,eth1:down,eth2+bond0": interface names, each up unless ":down"
// follows; "+NAME" stacks the interface NAME on it.
// "DEFAULT/CURRENT/NEXT", three whole numbers.
bool config_value(const std::string &value) {
    size_t parts = 0;
    // The comparison is <= so that an empty last part is still looked at: in "0/8/" the third part
    // starts at 4, the size of the text, and parse_int refuses it. For "0/8/16" the parts start at
    // 0, 2 and 4, and at = 7 ends the loop.
    for (size_t at = 0; at <= value.size(); ++parts) {
        size_t end = value.find('/', at);
        if (end == std::string::npos)
            end = value.size();
        if (!parse_int(value.substr(at, end - at)))
            return false;
        at = end + 1;
    }
    return parts == 3;
}

// Interfaces are appended to net, so a second net= on the same line adds to the first instead of
// replacing it. Items read before a bad one stay in net, which does no harm as the caller then
// gives up the whole description.
bool parse_net(const std::string &value, std::vector<NetInterface> &net) {
    std::istringstream in(value);
    for (std::string item; std::getline(in, item, ',');) {
        NetInterface n;
        const size_t plus = item.find('+');
        // The stacked interface is cut off first, so that ":down" is looked for in the remainder:
        // "eth1:down+bond0" gives the name eth1, the state ":down" and the upper interface bond0.
        if (plus != std::string::npos) {
            n.upper = item.substr(plus + 1);
            item.erase(plus);
            if (n.upper.empty() || n.upper.size() > 15)
                return false;
        }
        n.name = item.substr(0, item.find(':'));
        const std::string state = item.substr(n.name.size());
        if (n.name.empty() || n.name.size() > 15 || (state != "" && state != ":down"))
            return false;
        n.up = state.empty();
        net.push_back(n);
    }
    return !net.empty();
}

bool valid_health(const std::string &value) {
    return value == "unsupported" || value == "fail" || health_reporters(value);
}

std::string hex4(unsigned v) {
    return printed("0x%04x", v);
}

} // namespace

// Each item is split at colons: "fw:0,fw_fatal:2:error" gives fw with 0 errors in state healthy
// and fw_fatal with 2 errors in state error. A single malformed item rejects the whole value.
std::optional<std::vector<HealthReporter>> health_reporters(const std::string &value) {
    std::vector<HealthReporter> reporters;
    std::istringstream in(value);
    for (std::string item; std::getline(in, item, ',');) {
        std::istringstream fields(item);
        HealthReporter r;
        std::string errors;
        if (!std::getline(fields, r.name, ':') || !std::getline(fields, errors, ':') ||
            r.name.empty() || errors.empty() ||
            errors.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        r.errors = std::stoul(errors);
        // A missing state is fine: the stream is already at its end, getline fails and the default
        // "healthy" stays. An empty state followed by another colon, or text after the state, is
        // refused.
        if (std::getline(fields, r.state, ':') && (r.state.empty() || fields.peek() != EOF))
            return std::nullopt;
        // Needed for an item such as "fw:0:", where getline clears the state before it fails for
        // want of characters.
        if (r.state.empty())
            r.state = "healthy";
        reporters.push_back(r);
    }
    if (reporters.empty())
        return std::nullopt;
    return reporters;
}

// The argument may be in either spelling, as it is made canonical first. The pointer leads into
// the functions vector and is valid only until that vector is changed.
const PciFunction *ServerDescription::find(const std::string &address) const {
    auto canonical = canonical_address(address);
    if (!canonical)
        return nullptr;
    for (const auto &f : functions)
        if (f.address == *canonical)
            return &f;
    return nullptr;
}

std::optional<std::string> canonical_address(const std::string &text) {
    PciFunction f;
    if (!parse_address(text, f))
        return std::nullopt;
    return f.address;
}

// Text without any function line is valid and gives an empty list. The first error ends the parse,
// and error may be null.
std::optional<ServerDescription> parse_description(const std::string &text, std::string *error) {
    ServerDescription d;
    std::istringstream in(text);
    int number = 0;
    // Captures number by reference, so a message names the line being read at the time of the
    // call.
    auto fail = [&](const std::string &why) -> std::optional<ServerDescription> {
        if (error)
            *error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    for (std::string line; std::getline(in, line);) {
        ++number;
        auto words = split_blanks(strip_comment(line));
        if (words.empty())
            continue;

        if (words[0] == "@tool") {
            for (size_t i = 1; i < words.size(); ++i) {
                auto eq = words[i].find('=');
                std::string key = words[i].substr(0, eq);
                auto value =
                    eq == std::string::npos ? std::nullopt : parse_int(words[i].substr(eq + 1));
                // A missing '=' and a value that is no whole number both arrive here as nullopt.
                if (!value)
                    return fail("bad tool option " + words[i]);
                if (key == "remove_after_queries")
                    d.tool.remove_after_queries = *value;
                else if (key == "unexec_after_queries")
                    d.tool.unexec_after_queries = *value;
                else
                    return fail("bad tool option " + words[i]);
            }
            continue;
        }

        if (words.size() < 6)
            return fail("want address vendor device class subvendor subdevice");
        PciFunction f;
        if (!parse_address(words[0], f))
            return fail("bad address " + words[0]);
        if (d.find(f.address))
            return fail("address given twice " + f.address);
        // The order of these pointers is the order of the five hex columns after the address; word
        // 1 + i goes into ids[i].
        unsigned *ids[] = {&f.vendor, &f.device, &f.class_code, &f.subsystem_vendor,
                           &f.subsystem_device};
        for (int i = 0; i < 5; ++i) {
            auto v = parse_hex(words[1 + i], 0xffff);
            if (!v)
                return fail("bad hex id " + words[1 + i]);
            *ids[i] = *v;
        }
        for (size_t i = 6; i < words.size(); ++i) {
            auto eq = words[i].find('=');
            if (eq == std::string::npos)
                return fail("want key=value, got " + words[i]);
            std::string key = words[i].substr(0, eq);
            // Decoding comes after the splitting, so an encoded value can hold blanks, '#' or line
            // feeds. Only the first '=' separates, so a later one belongs to the value.
            std::string value = percent_decode(words[i].substr(eq + 1));
            // Worked out for every key, though most branches do not need it. Branches that
            // dereference it have either tested it or compared the value with literal digits.
            auto number_value = parse_int(value);
            if (key == "fw") {
                f.fw = value;
            } else if (key == "psid") {
                f.psid = value;
            } else if (key == "column" && (value == "18" || value == "24")) {
                f.column = *number_value;
            } else if (key == "warning" && (value == "0" || value == "1")) {
                f.warning = value == "1";
            } else if (key == "query" && value == "fail") {
                f.query_fail = true;
            } else if (key == "burn_status" && number_value) {
                f.burn_status = *number_value;
            } else if (key == "burn_text") {
                f.burn_text = value;
            } else if (key == "burn_signal" && number_value) {
                f.burn_signal = *number_value;
            } else if (key == "omit" &&
                       (value == "subsystem_vendor" || value == "subsystem_device")) {
                f.omit = value;
            } else if (key == "burn_delay_ms" && number_value && *number_value >= 0) {
                f.burn_delay_ms = *number_value;
            } else if (key == "burn_hold" && (value == "0" || value == "1")) {
                f.burn_hold = value == "1";
            } else if (key == "burn_output_kb" && number_value && *number_value >= 0) {
                f.burn_output_kb = *number_value;
            } else if (key == "query_delay_ms" && number_value && *number_value >= 0) {
                f.query_delay_ms = *number_value;
            } else if (key == "query_noise_kb" && number_value && *number_value >= 0) {
                f.query_noise_kb = *number_value;
            } else if (key == "query_line_kb" && number_value && *number_value >= 0) {
                f.query_line_kb = *number_value;
            } else if (key == "end_at_psid" && (value == "0" || value == "1")) {
                f.end_at_psid = value == "1";
            } else if (key == "guid" || key == "base_guid" || key == "mac") {
                (key == "guid" ? f.guid : key == "base_guid" ? f.base_guid : f.mac) = value;
            } else if (key == "vfs" && number_value && *number_value >= 0) {
                f.vfs = *number_value;
            } else if (key == "vf_at") {
                f.vf_at = value;
            } else if (key == "vf_device" && parse_hex(value, 0xffff)) {
                f.vf_device = *parse_hex(value, 0xffff);
            } else if (key == "running") {
                f.running = value;
            } else if (key == "devlink" && (value == "0" || value == "1")) {
                f.devlink = value == "1";
            } else if (key == "live" && (value == "ok" || value == "refuse")) {
                f.live_refused = value == "refuse";
            } else if (key == "reset" && (value == "ok" || value == "fail" ||
                                          value == "unsupported" || value == "reboot")) {
                f.reset = value;
            } else if (key == "mstfwreset" && (value == "ok" || value == "fail")) {
                f.mstfwreset_fail = value == "fail";
            } else if (key == "mstfwreset_delay_ms" && number_value && *number_value >= 0) {
                f.mstfwreset_delay_ms = *number_value;
            } else if (key == "info" && value == "garbled") {
                f.info_garbled = true;
            } else if (key == "stays_old" && (value == "0" || value == "1")) {
                f.stays_old = value == "1";
            } else if (key == "net" && parse_net(value, f.net)) {
            } else if (key == "reload_delay_ms" && number_value && *number_value >= 0) {
                f.reload_delay_ms = *number_value;
            } else if (key == "health" && valid_health(value)) {
                f.health = value;
            } else if (key == "health_after" && valid_health(value)) {
                f.health_after = value;
            } else if (key.rfind("cfg_", 0) == 0 && key.size() > 4 && config_value(value)) {
                // The map key is what follows "cfg_", so cfg_NUM_OF_VFS=0/8/16 is stored under
                // NUM_OF_VFS. The size test above refuses a bare "cfg_".
                f.config[key.substr(4)] = value;
            } else if (key == "max_vfs" && number_value && *number_value >= 0) {
                f.max_vfs = *number_value;
            } else if (key == "config_fail") {
                f.config_fail = value;
            } else if (key == "config_delay_ms" && number_value && *number_value >= 0) {
                f.config_delay_ms = *number_value;
            } else if (key == "config_stays" && (value == "0" || value == "1")) {
                f.config_stays = value == "1";
            } else if (key == "config_query" && value == "fail") {
                f.config_query_fail = true;
            } else if (key == "link_back_ms" && value == "never") {
                // -1 can come only from the word "never", because the next branch turns negative
                // numbers away.
                f.link_back_ms = -1;
            } else if (key == "link_back_ms" && number_value && *number_value >= 0) {
                f.link_back_ms = *number_value;
            } else {
                // Reached by unknown keys and also by known keys whose value failed the test in
                // their branch, so a misspelt value is an error and is not ignored.
                return fail("bad option " + words[i]);
            }
        }
        d.functions.push_back(std::move(f));
    }
    // Runs after the last line so that a virtual function is checked against functions written
    // further down as well. These errors carry no line number.
    if (auto why = add_virtual_functions(d)) {
        if (error)
            *error = *why;
        return std::nullopt;
    }
    return d;
}

std::optional<ServerDescription> read_description(const std::string &path, std::string *error) {
    auto text = read_file(path);
    if (!text) {
        if (error)
            *error = "cannot read " + path;
        return std::nullopt;
    }
    auto d = parse_description(*text, error);
    if (!d && error)
        *error = path + ": " + *error;
    return d;
}

// Writes one block per function and one per network interface, each closed by an empty line. In
// attribute values "\\n" is a backslash and an n, the escaped line feed that umockdev turns into a
// real one, while a plain "\n" ends the record line.
std::string umockdev_device_file(const ServerDescription &d) {
    // An empty device file would let the real machine's devices show through;
    // a server without functions gets a lone host bridge instead.
    std::vector<PciFunction> functions = d.functions;
    if (functions.empty()) {
        PciFunction bridge;
        parse_address("00:00.0", bridge);
        bridge.vendor = bridge.subsystem_vendor = 0x1ff0;
        bridge.device = 0x1237;
        bridge.class_code = 0x0600;
        functions.push_back(bridge);
    }
    std::string out;
    for (const auto &f : functions) {
        // The class attribute has 24 bits: class_code holds base class and subclass, and the shift
        // leaves the programming interface at 0, so 0x0200 becomes 0x020000.
        const std::string cls = printed("0x%06x", f.class_code << 8);
        // libpci's sysfs access reads the base addresses from "resource":
        // seven lines of start, end and flags. One memory BAR looks plausible.
        std::string resource = "0x00000000fb000000 0x00000000fbffffff 0x0000000000040200";
        // A virtual function shows its first BAR only: umockdev takes long
        // over escaped line feeds, and a server may have a thousand of them.
        for (int i = 1; i < 7 && f.physfn.empty(); ++i)
            resource += "\\n0x0000000000000000 0x0000000000000000 0x0000000000000000";
        const std::string name = sysfs_name(f.address);
        // All functions of a domain lie side by side under one root directory, which is why the
        // "../NAME" targets of the virtfn and physfn links resolve.
        out += "P: /devices/pci" + printed("%04x", f.domain) + ":00/" + name + "\n";
        out += "E: SUBSYSTEM=pci\n";
        out += "E: PCI_SLOT_NAME=" + name + "\n";
        // Like sysfs, every attribute value ends with a line feed.
        out += "A: vendor=" + hex4(f.vendor) + "\\n\n";
        out += "A: device=" + hex4(f.device) + "\\n\n";
        out += std::string("A: class=") + cls + "\\n\n";
        if (f.omit != "subsystem_vendor")
            out += "A: subsystem_vendor=" + hex4(f.subsystem_vendor) + "\\n\n";
        if (f.omit != "subsystem_device")
            out += "A: subsystem_device=" + hex4(f.subsystem_device) + "\\n\n";
        out += "A: resource=" + resource + "\\n\n";
        // SR-IOV as the kernel shows it: the physical function's sriov_*
        // files and virtfnN links, each virtual function's physfn link.
        if (!f.virtfns.empty()) {
            const PciFunction *vf = d.find(f.virtfns[0]);
            // The difference holds because a virtual function shares its physical function's
            // domain: 04:00.1 behind 04:00.0 gives 0x0401 - 0x0400 = 1.
            const unsigned offset = vf ? routing_id(*vf) - routing_id(f) : 0;
            const std::string vf_device = printed("%04x", vf ? vf->device : 0);
            const std::string count = std::to_string(f.virtfns.size());
            out += "A: sriov_totalvfs=" +
                   std::to_string(f.max_vfs.value_or(static_cast<int>(f.virtfns.size()))) + "\\n\n";
            out += "A: sriov_numvfs=" + count + "\\n\n";
            out += "A: sriov_offset=" + std::to_string(offset) + "\\n\n";
            // Matches add_virtual_functions, which gives consecutive routing IDs; a different
            // spacing there would need a different stride here.
            out += "A: sriov_stride=1\\n\n";
            out += "A: sriov_vf_device=" + vf_device + "\\n\n";
            for (size_t k = 0; k < f.virtfns.size(); ++k)
                out += "L: virtfn" + std::to_string(k) + "=../" + sysfs_name(f.virtfns[k]) + "\n";
        } else if (f.max_vfs) {
            // A function that could have virtual functions but has none shows the limit and a
            // count of 0, with no links.
            out += "A: sriov_totalvfs=" + std::to_string(*f.max_vfs) + "\\n\n";
            out += "A: sriov_numvfs=0\\n\n";
        }
        if (!f.physfn.empty())
            out += "L: physfn=../" + sysfs_name(f.physfn) + "\n";
        out += "\n";
        for (const NetInterface &n : f.net) {
            out += "P: /devices/pci" + printed("%04x", f.domain) + ":00/" + name + "/net/" +
                   n.name + "\n";
            out += "E: SUBSYSTEM=net\nE: INTERFACE=" + n.name + "\n";
            out += std::string("A: operstate=") + (n.up ? "up" : "down") + "\\n\n";
            // From the interface's directory four steps up lead past net, the function and the PCI
            // root to /devices, so the target is /devices/virtual/net/NAME.
            if (!n.upper.empty())
                out += "L: upper_" + n.upper + "=../../../../virtual/net/" + n.upper + "\n";
            out += "\n";
        }
    }
    return out;
}

// Works on the text so that comments and the other lines survive. Neither the key nor the value is
// checked here; a bad pair shows only when the text is parsed again. Virtual functions derived
// from vfs=N have no line of their own, so their addresses give nullopt.
std::optional<std::string> set_function_key(const std::string &text, const std::string &address,
                                            const std::string &key, const std::string &value) {
    std::istringstream in(text);
    std::string out;
    bool found = false;
    const std::string wanted = canonical_address(address).value_or("");
    for (std::string line; std::getline(in, line);) {
        auto body = strip_comment(line);
        auto words = split_blanks(body);
        PciFunction f;
        // Addresses are compared in canonical form, so "0000:04:00.0" finds a line that begins
        // with "04:00.0". Only the first matching line is changed.
        if (!found && !words.empty() && parse_address(words[0], f) && f.address == wanted) {
            found = true;
            std::string rebuilt;
            bool replaced = false;
            for (const auto &w : words) {
                std::string word = w;
                // Including the '=' keeps a key from matching a longer one: "burn_status=" does
                // not match a word starting with "burn_status_x=".
                if (word.rfind(key + "=", 0) == 0) {
                    word = key + "=" + percent_encode(value);
                    replaced = true;
                }
                // Words are joined by single blanks, so any column alignment on the changed line
                // is lost.
                rebuilt += (rebuilt.empty() ? "" : " ") + word;
            }
            if (!replaced)
                rebuilt += " " + key + "=" + percent_encode(value);
            // Keep a trailing comment so the file stays readable.
            if (body.size() != line.size())
                rebuilt += " " + line.substr(body.size());
            line = rebuilt;
        }
        // Every line gets a line feed, so a text whose last line had none gains one.
        out += line + "\n";
    }
    if (!found)
        return std::nullopt;
    return out;
}

std::string image_file_text(const std::string &psid, const std::string &version) {
    return "RUNPAK-TEST-IMAGE\nPSID=" + psid + "\nVERSION=" + version + "\n";
}

// The first line has to match exactly. After it the fields may come in any order, unknown lines
// are skipped and the last of several equal fields counts.
std::optional<ImageInfo> parse_image(const std::string &text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "RUNPAK-TEST-IMAGE")
        return std::nullopt;
    std::optional<std::string> psid, version;
    int delay = 0;
    while (std::getline(in, line)) {
        if (line.rfind("PSID=", 0) == 0)
            psid = line.substr(5);
        if (line.rfind("VERSION=", 0) == 0)
            version = line.substr(8);
        // The 15 below is the length of "QUERY_DELAY_MS=". atoi gives 0 for text that does not
        // start with a number, the same as when the line is absent.
        if (line.rfind("QUERY_DELAY_MS=", 0) == 0)
            delay = std::atoi(line.c_str() + 15);
    }
    if (!psid || !version)
        return std::nullopt;
    return ImageInfo{*psid, *version, delay};
}

// Formats twice: the first pass only measures, the second writes into a string of the right size.
std::string printed(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy, made beforehand.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminating null, hence one character more than n; the second
        // resize drops it again.
        out.resize(static_cast<size_t>(n) + 1);
        if (std::vsnprintf(out.data(), out.size(), fmt, again) == n)
            out.resize(static_cast<size_t>(n));
        else
            out.clear();
    }
    va_end(again);
    return out;
}

std::string percent_encode(const std::string &s) {
    // Without a mark an empty value would vanish when the line is split at blanks. It cannot be
    // confused with a real percent sign, which is written as "%25".
    if (s.empty())
        return "%"; // a lone '%' stands for an empty text
    std::string out;
    // The unsigned type matters for bytes from 0x80 on: as a negative char, 0xE9 would be widened
    // and printed with leading F digits instead of as %E9.
    for (unsigned char c : s) {
        if (c <= ' ' || c == '%' || c == '#' || c == '=' || c >= 0x7f) {
            out += printed("%%%02X", c);
        } else {
            out += char(c);
        }
    }
    return out;
}

// A '%' without two hex digits after it is kept as it stands, so "100%" and "%zz" come back
// unchanged.
std::string percent_decode(const std::string &s) {
    if (s == "%")
        return "";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            auto v = parse_hex(s.substr(i + 1, 2), 0xff);
            if (v) {
                out += char(*v);
                // Together with the loop's own step this moves past all three characters of an
                // escape such as "%41", which gives "A".
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Blanks within an argument are encoded and an empty argument becomes "%", so decode_call gets
// back the same number of arguments with the same contents.
std::string encode_call(const std::vector<std::string> &args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i)
        out += (i ? " " : "") + percent_encode(args[i]);
    return out;
}

std::vector<std::string> decode_call(const std::string &line) {
    std::vector<std::string> out;
    for (const auto &w : split_blanks(line))
        out.push_back(percent_decode(w));
    return out;
}

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    // For an empty file this sets the failure bit of s, which is not looked at, so the result is
    // an empty string and not nullopt.
    s << in.rdbuf();
    return s.str();
}

bool write_file_atomic(const std::string &path, const std::string &content) {
    // The temporary file lies in the target's directory, so the rename stays within one file
    // system.
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << content;
        // Flushing here brings write errors such as a full disk to light before the rename, so the
        // old file stays in place. The enclosing block closes the stream before the file is
        // renamed.
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace sim
