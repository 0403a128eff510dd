// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/devlink.h"

#include <nlohmann/json.hpp>
#include <strings.h>

#include "cli/console.h"
#include "common/subprocess.h"

namespace {

using nlohmann::json;

// The first of the names that the object holds as a text.
std::string text_of(const json &object, std::initializer_list<const char *> names) {
    // A name whose value is not a text is passed over for the next one:
    // {"fw.version":7,"fw":"1.2.3"} gives "1.2.3". An empty text counts as found and ends the
    // search.
    if (!object.is_object())
        return {};
    for (const char *name : names) {
        auto it = object.find(name);
        if (it != object.end() && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

// The member of an object, or null when either is missing.
const json &member(const json &object, const char *name) {
    // Static, because a reference to it is returned and must outlive the call. As null is no
    // object, calls can be nested: a level missing anywhere makes the outermost call return null
    // too. Any other result points into the object passed in, which must stay alive while it is
    // used.
    static const json none;
    if (!object.is_object())
        return none;
    auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// A tool's error text on one line: its standard error, else its output.
std::string one_line(const CapturedChild &child) {
    // Standard error holding nothing but blanks and newlines does not hide a message printed on
    // standard output.
    std::string text =
        child.err.find_first_not_of(" \n") != std::string::npos ? child.err : child.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // Trailing newlines are already gone, so "a\nb\n" becomes "a; b" with no separator at the end.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, "; ");
    // A silent tool still gets a reason. The order matters: an exit status means something only
    // for a child that started and was not killed by a signal.
    if (text.empty()) {
        if (!child.started)
            return "could not be started";
        return child.signal ? format("killed by signal %d", child.signal)
                            : format("exit status %d", child.exit_code);
    }
    return printable(text);
}

// The message stays empty on success even if the tool printed warnings. Callers that need the
// output read it from the child themselves.
ToolRun tool_run(const CapturedChild &child) {
    ToolRun run;
    run.ok = child.started && child.signal == 0 && child.exit_code == 0;
    if (!run.ok)
        run.message = one_line(child);
    return run;
}

} // namespace

std::string devlink_handle(const std::string &qualified) {
    return "pci/" + qualified;
}

DevlinkInfo parse_devlink_info(const std::string &text, const std::string &handle) {
    DevlinkInfo info;
    // The false argument turns exceptions off, so malformed text gives a discarded value, which
    // has to be tested before an answer is called readable.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        info.reason = "could not read the answer of devlink -j dev info " + handle + ": not JSON";
        return info;
    }
    // Each level looked at only when it is an object: the answer is
    // another program's, whatever its shape.
    const json &versions = member(member(member(doc, "info"), handle.c_str()), "versions");
    if (!versions.is_object()) {
        info.reason = "devlink reports no versions for " + handle;
        return info;
    }
    info.running = text_of(member(versions, "running"), {"fw.version", "fw"});
    info.stored = text_of(member(versions, "stored"), {"fw.version", "fw"});
    info.psid = text_of(member(versions, "fixed"), {"fw.psid", "board.id"});
    // The stored version and the psid may already be filled in when this returns, so callers must
    // test known before using them.
    if (info.running.empty()) {
        info.reason = "devlink reports no running firmware version for " + handle;
        return info;
    }
    // This follows the test for an empty running version, so a known result has both versions
    // filled.
    if (info.stored.empty())
        info.stored = info.running;
    info.known = true;
    return info;
}

DevlinkInfo devlink_info(const std::string &devlink, const std::string &qualified) {
    const std::string handle = devlink_handle(qualified);
    CapturedChild child = run_captured_shielded(devlink, {devlink, "-j", "dev", "info", handle});
    ToolRun run = tool_run(child);
    // Output of a failed run is not parsed, even if it happens to be complete JSON.
    if (!run.ok) {
        DevlinkInfo info;
        info.reason = "devlink dev info: " + run.message;
        return info;
    }
    return parse_devlink_info(child.out, handle);
}

DevlinkHealth parse_devlink_health(const std::string &text, const std::string &handle) {
    DevlinkHealth health;
    json doc = json::parse(text, nullptr, false);
    // A discarded document is no object either, so member() gives null here and the test below can
    // tell the two causes apart in the note.
    const json &devices = member(doc, "health");
    if (doc.is_discarded() || !devices.is_object()) {
        health.note = std::string("could not read the answer of devlink -j health show: ") +
                      (doc.is_discarded() ? "not JSON" : "no health object");
        return health;
    }
    const json &reporters = member(devices, handle.c_str());
    // Null means that the handle has no entry. Both this and an empty list count as a successful
    // reading without reporters, unlike the failures below, which leave read false.
    if (reporters.is_null() || (reporters.is_array() && reporters.empty())) {
        health.read = true;
        health.note = "devlink reports none for " + handle;
        return health;
    }
    // A list that cannot be read whole is not read at all: a reporter left
    // out could be the one whose errors grew.
    if (!reporters.is_array()) {
        health.note = "devlink -j health show gives no list of reporters for " + handle;
        return health;
    }
    for (const json &r : reporters) {
        const json &errors = member(r, "error");
        HealthReporter reporter{text_of(r, {"reporter"}), text_of(r, {"state"}), 0};
        // The JSON library stores a non-negative integer as unsigned, so 3 passes while -1, 2.5
        // and "2" are refused. An entry that is not an object fails here as well, because its name
        // comes back empty.
        if (reporter.name.empty() || reporter.state.empty() || !errors.is_number_unsigned()) {
            // Reporters already collected are dropped, so a result that was not read never carries
            // a partial list.
            health.reporters.clear();
            health.note = "devlink -j health show gives a reporter of " + handle +
                          " without name, state or error count";
            return health;
        }
        reporter.errors = errors.get<uint64_t>();
        health.reporters.push_back(reporter);
    }
    health.read = true;
    return health;
}

DevlinkHealth devlink_health(const std::string &devlink, const std::string &qualified) {
    const std::string handle = devlink_handle(qualified);
    CapturedChild child = run_captured_shielded(devlink, {devlink, "-j", "health", "show"});
    ToolRun run = tool_run(child);
    if (run.ok)
        return parse_devlink_health(child.out, handle);
    DevlinkHealth health;
    // An iproute2 older than health reporters answers `Object "health" not
    // found`; a kernel older than them refuses the command.
    health.read = strcasestr(run.message.c_str(), "\"health\" not found") != nullptr ||
                  strcasestr(run.message.c_str(), "Operation not supported") != nullptr;
    // The tool's own words go into the note in both cases; only read tells a missing feature from
    // a real failure.
    health.note = health.read ? "devlink health is not available (" + run.message + ")"
                              : "devlink health show: " + run.message;
    return health;
}

ToolRun devlink_fw_activate(const std::string &devlink, const std::string &qualified,
                            bool live_patch) {
    std::vector<std::string> argv = {devlink,  "dev",        "reload", devlink_handle(qualified),
                                     "action", "fw_activate"};
    if (live_patch)
        argv.insert(argv.end(), {"limit", "no_reset"});
    return tool_run(run_captured_shielded(devlink, argv));
}

// The match ignores case and looks for a fragment of the message, so text before or after it does
// not matter. A run that succeeded is never taken for unsupported.
bool reload_unsupported(const ToolRun &run) {
    return !run.ok && strcasestr(run.message.c_str(), "not supported") != nullptr;
}

bool reboot_required(const ToolRun &run) {
    return !run.ok && strcasestr(run.message.c_str(), "FW activate requires reboot") != nullptr;
}

ToolRun mstfwreset_reset(const std::string &mstfwreset, const std::string &qualified) {
    return tool_run(run_captured_shielded(
        mstfwreset, {mstfwreset, "-d", qualified, "-y", "--level", "3", "reset"}));
}

// Built separately from the argument list in devlink_fw_activate(), so an option changed there
// must be changed here too, or the log shows a command that was not run. It names the bare tool,
// not the path actually started.
std::string fw_activate_command(const std::string &qualified, bool live_patch) {
    return "devlink dev reload " + devlink_handle(qualified) + " action fw_activate" +
           (live_patch ? " limit no_reset" : "");
}

// Must be kept in step with the arguments in mstfwreset_reset() in the same way.
std::string mstfwreset_command(const std::string &qualified) {
    return "mstfwreset -d " + qualified + " -y --level 3 reset";
}
