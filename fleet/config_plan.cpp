// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/config_plan.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include "common/atomic_file.h"
#include "fleet/reports_dir.h"
#include "fleet/text_out.h"

namespace {

// Works out which adapters of a server the baseline wants configured, compares them with the
// server's configuration reading, and turns the result into drift messages and a desired-state
// file. judge_server_config comes first and fills a ServerConfig with the wants, the drift and, if
// the drift cannot be told, a reason. write_desired_state then writes or removes the file by that
// reason and the wants, not by the drift, so a server already in order keeps its file. Addresses
// are compared with their PCI domain throughout.
std::string upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Only the reading's side gets its domain added here, so the address passed in must already have
// one: "04:00.0" in the reading matches "0000:04:00.0". The pointer goes into reading and is valid
// only as long as that is.
const AdapterConfigReading *read_adapter(const ConfigReading &reading, const std::string &address) {
    for (const AdapterConfigReading &r : reading.adapters)
        if (with_domain(r.address) == address)
            return &r;
    return nullptr;
}

// The wanted adapter's drifting keys; "" or why they cannot be told.
std::string judge_adapter(const WantedAdapter &w, const ConfigReading &reading,
                          std::vector<ConfigDrift> *drift) {
    const AdapterConfigReading *r = read_adapter(reading, w.address);
    if (!r)
        return w.address + " is not in its configuration reading";
    // Asked before the PSID and the keys, since a failed reading may lack both and would otherwise
    // be reported as another card or a key not offered.
    if (!r->error.empty())
        return "its configuration reading failed for " + w.address + ": " + r->error;
    // Another card in the slot since the report: its wants may be others.
    if (r->psid != w.psid)
        return w.address + " has PSID " + clipped(r->psid) + " in its configuration reading, " +
               clipped(w.psid) + " in its report";
    // Only the config values are judged; raw values are written to the desired state but never
    // counted as drift. A key that is not offered ends the loop, and drift found before it stays
    // in *drift beside the reason.
    for (const auto &[key, wanted] : w.config.config) {
        const ConfigKeyReading *k = reading_key(*r, key);
        if (!k || !k->offered)
            return w.address + " (" + clipped(w.psid) + ") does not offer " + key;
        // One differing value is enough: with 8 wanted, current 8 and next boot 0 is drift as
        // well, because the next reset would lose the setting.
        if (shown_number(k->current) != wanted || shown_number(k->next_boot) != wanted)
            drift->push_back({w.address, w.psid, key, wanted, k->current, k->next_boot});
    }
    return "";
}

void emit_map(YAML::Emitter &out, const char *name,
              const std::vector<std::pair<std::string, std::string>> &values) {
    // An empty list writes no key at all, so an adapter with only config values has no raw: entry.
    if (values.empty())
        return;
    out << YAML::Key << name << YAML::Value << YAML::BeginMap;
    for (const auto &[key, value] : values)
        out << YAML::Key << key << YAML::Value << value;
    out << YAML::EndMap;
}

} // namespace

std::vector<AdapterName> adapter_names(const std::vector<FleetDevice> &devices) {
    std::vector<AdapterName> names;
    for (const FleetDevice &d : devices)
        names.push_back({d.address, d.psid, identity_device(d.identity)});
    return names;
}

// A server that has only "-" rows gets no entry in the map, so callers must expect a server to be
// absent. An adapter without a known identity is kept, with an empty device.
std::map<std::string, std::vector<AdapterName>> adapters_by_server(const FleetSummary &summary) {
    std::map<std::string, std::vector<AdapterName>> adapters;
    for (const SummaryRow &row : summary.rows) {
        if (row.address == "-")
            continue;
        auto identity = summary.identities.find({row.server, row.address});
        adapters[row.server].push_back(
            {row.address, row.psid,
             identity == summary.identities.end() ? "" : identity_device(identity->second)});
    }
    return adapters;
}

// Next boot is left out on purpose of this test: with 8 wanted, current 8 and next boot 0 is
// drift, yet the adapter does not run off now.
bool ConfigDrift::runs_off() const {
    return shown_number(current) != wanted;
}

bool ConfigDrift::waits_for_reset() const {
    return shown_number(next_boot) == wanted && shown_number(current) != wanted;
}

ServerConfig judge_server_config(const Baseline &want, const std::set<std::string> &groups,
                                 const std::vector<AdapterName> &adapters,
                                 const std::string &reading_path) {
    ServerConfig out;
    for (const AdapterName &a : adapters) {
        const BaselineWant *w = baseline_want(want, a.psid, upper(a.device), groups);
        // Raw values alone also make an adapter wanted, so its server then needs a usable reading
        // too.
        if (w && (!w->config.config.empty() || !w->config.raw.empty()))
            out.wanted.push_back({with_domain(a.address), a.psid, w->config});
    }
    if (out.wanted.empty())
        return out;
    std::string problem;
    const std::optional<ConfigReading> reading = read_config_reading(reading_path, &problem);
    if (!reading) {
        out.reason = problem;
        return out;
    }
    // Every adapter is judged even after one has failed, so drift covers them all, while reason
    // keeps the first failure.
    for (const WantedAdapter &w : out.wanted)
        if (std::string why = judge_adapter(w, *reading, &out.drift);
            !why.empty() && out.reason.empty())
            out.reason = valid_utf8(printable(why));
    // The status is looked at last, so that a reason naming an adapter or key wins over this
    // general one.
    if (out.reason.empty() && reading->status != 0)
        out.reason = "its configuration reading failed (runpak-config show ended with status " +
                     std::to_string(reading->status) + ")";
    return out;
}

std::string desired_state_text(const ServerConfig &config) {
    // One entry per PSID: the adapters of one model get the same wants.
    std::map<std::string, const WantedConfig *> by_psid;
    // emplace keeps the first adapter's wants for a PSID and ignores later ones. The map holds
    // pointers into config.wanted and puts the entries in PSID order.
    for (const WantedAdapter &w : config.wanted)
        by_psid.emplace(w.psid, &w.config);
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "adapters" << YAML::Value << YAML::BeginSeq;
    for (const auto &[psid, wanted] : by_psid) {
        out << YAML::BeginMap << YAML::Key << "psid" << YAML::Value << psid;
        emit_map(out, "config", wanted->config);
        emit_map(out, "raw", wanted->raw);
        out << YAML::EndMap;
    }
    out << YAML::EndSeq << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

std::string drift_change(const ConfigDrift &d) {
    // With 8 wanted, current 0 and next boot 8 gives "0 -> 8, waits for a reset". Current 8 and
    // next boot 0 gives "0 -> 8", as next boot is then the value to be changed.
    const bool waits = d.waits_for_reset();
    return printable(d.key + " " + shown_number(waits ? d.current : d.next_boot) + " -> " +
                     d.wanted + (waits ? ", waits for a reset" : ""));
}

std::string drift_line(const ConfigDrift &d) {
    return printable("Configuration of " + d.address + " (" + d.psid + "): ") + drift_change(d);
}

// *changed is only ever set to true, so the caller must start it at false. It is set before the
// write or removal is tried and so can be true when the result is false.
bool write_desired_state(const std::string &path, const ServerConfig &config, bool *changed,
                         std::string *error) {
    const std::optional<std::string> before = read_text_file(path);
    // A server whose configuration cannot be told gets none to apply.
    if (config.wanted.empty() || !config.reason.empty()) {
        if (!before)
            return true;
        *changed = true;
        // A file that has vanished since it was read counts as removed.
        if (unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        *error = path + ": cannot be removed: " + strerror(errno);
        return false;
    }
    const std::string text = desired_state_text(config);
    // A file that could not be read compares unequal to any text and is therefore written.
    if (before == text)
        return true;
    *changed = true;
    return write_file_atomically(path, text, error);
}
