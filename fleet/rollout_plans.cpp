// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/rollout_plans.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "fleet/baseline_plan.h"
#include "fleet/config_plan.h"
#include "fleet/durations.h"
#include "fleet/history_db.h"
#include "fleet/outcome.h"
#include "fleet/plan.h"
#include "fleet/summary.h"
#include "fleet/text_out.h"

namespace fs = std::filesystem;

namespace {

bool is_file(const std::string &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The element's name as the streaming reader gives it, prefix included.
std::string reader_name(xmlNodePtr node) {
    std::string name = reinterpret_cast<const char *>(node->name);
    if (node->ns && node->ns->prefix)
        return reinterpret_cast<const char *>(node->ns->prefix) + (":" + name);
    return name;
}

long duration_value(xmlNodePtr node) {
    xmlChar *value = xmlGetProp(node, BAD_CAST "value");
    if (!value)
        return 0;
    char *end = nullptr;
    long seconds = strtol(reinterpret_cast<const char *>(value), &end, 10);
    bool whole = end && *end == '\0' && end != reinterpret_cast<char *>(value);
    xmlFree(value);
    return whole && seconds > 0 && seconds < 86400 ? seconds : 0;
}

// Per device record, as the report reader counts them (one more at each
// device end, in document order): its largest "duration" value.
void collect_durations(xmlNodePtr node, std::vector<long> &durations, size_t &record) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reader_name(node);
        if (name == "duration") {
            if (durations.size() <= record)
                durations.resize(record + 1, 0);
            durations[record] = std::max(durations[record], duration_value(node));
        }
        collect_durations(node->children, durations, record);
        if (name == "device")
            record++;
    }
}

std::vector<long> report_durations(const std::string &path, size_t devices) {
    std::vector<long> durations;
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc) {
        size_t record = 0;
        collect_durations(xmlDocGetRootElement(doc), durations, record);
        xmlFreeDoc(doc);
    }
    durations.resize(devices, 0);
    return durations;
}

// What a server's plan is made of.
struct WrittenPlan {
    std::vector<FleetDevice> devices; // as the report gives them
    std::vector<PlanDevice> plan;     // effective Nothing also for the addresses left out
    std::vector<long> durations;      // per device (s)
    std::vector<std::string> lines;   // "04:00.0 upgrade -> upgrade", one per device
    std::vector<std::string> targets; // per device: the version a burn takes
    std::vector<std::string> images;  // per device: its image when the baseline names it
};

// What plans --baseline plans against: the baseline and each server's groups.
using InventoryGroups = std::map<std::string, std::set<std::string>>;

struct BaselineContext {
    Baseline baseline;
    std::string catalog;
    InventoryGroups groups;
    const std::set<std::string> &of(const std::string &host) const {
        return groups_of(groups, host);
    }
};

// The baseline's plan of the devices: the edits, the effective action and
// the target of each. False with *error (and *refused) when it cannot be made.
bool baseline_edits(const BaselineContext &context, const std::string &host, const ApplyList &list,
                    const std::string &report, WrittenPlan *result, std::vector<DeviceEdit> *edits,
                    std::string *error) {
    std::optional<BaselinePlan> plan = plan_to_baseline(
        context.baseline, context.catalog, context.of(host), list, result->devices, report, error);
    if (plan && !plan->above_ceiling.empty())
        *error = report + ": " + plan->above_ceiling.front();
    if (!plan || !plan->above_ceiling.empty())
        return false;
    for (size_t i = 0; i < result->devices.size(); i++)
        result->plan.push_back(
            {result->devices[i].address, result->devices[i].action, plan->effective[i]});
    *edits = plan->edits;
    result->targets = plan->targets;
    result->images = plan->images;
    return true;
}

// The server's plan: its report cut to the list, and the devices whose
// address is in leave_out (burnt by an earlier run of the same reports) set
// to Nothing as well. False with *error when the report cannot be used or
// out cannot be written.
bool plan_server(const ApplyList &list, const std::set<std::string> &leave_out,
                 const std::string &report, const std::string &out, WrittenPlan *result,
                 std::string *error, const BaselineContext *baseline = nullptr,
                 const std::string &host = "", bool *refused = nullptr) {
    if (!read_fleet_report(report, &result->devices, error)) {
        *error = report + ": " + *error;
        return false;
    }
    std::vector<DeviceEdit> edits(result->devices.size());
    if (baseline) {
        if (!baseline_edits(*baseline, host, list, report, result, &edits, error)) {
            *refused = true;
            return false;
        }
    } else {
        result->plan = plan_devices(result->devices, list);
        for (const FleetDevice &d : result->devices)
            result->targets.push_back(d.available);
        result->images.resize(result->devices.size());
    }
    std::vector<FleetAction> effective;
    std::vector<bool> left_out;
    for (size_t i = 0; i < result->plan.size(); i++) {
        PlanDevice &d = result->plan[i];
        left_out.push_back(leave_out.count(d.address) && action_burns(d.effective));
        if (left_out[i])
            d.effective = FleetAction::Nothing;
        if (baseline ? left_out[i] : action_burns(d.action) && d.action != d.effective)
            edits[i] = DeviceEdit{"Nothing", std::nullopt};
        effective.push_back(d.effective);
    }
    // An unchanged plan keeps its file (and its time, by which the history
    // tells a new plan).
    if (write_plan(report, out, result->devices, edits, list, effective, true) != 0) {
        *error = out + ": the plan cannot be written (runpak-fleet said why above)";
        return false;
    }
    result->durations = report_durations(report, result->devices.size());
    for (size_t i = 0; i < result->plan.size(); i++) {
        const PlanDevice &d = result->plan[i];
        std::string line = (d.address.empty() ? "(none)" : d.address) + " " +
                           action_name(d.action) + " -> " + action_name(d.effective);
        if (baseline && action_burns(d.effective))
            line += " " + result->targets[i];
        if (left_out[i])
            line += " (burnt by an earlier run)";
        result->lines.push_back(line);
    }
    return true;
}

// Catalog images by PSID: (version, file name) of every element that names both.
using CatalogImages = std::multimap<std::string, std::pair<std::string, std::string>>;

std::string attribute(xmlNodePtr node, const char *name) {
    xmlChar *value = xmlGetProp(node, BAD_CAST name);
    if (!value)
        return "";
    std::string text = reinterpret_cast<const char *>(value);
    xmlFree(value);
    return text;
}

void collect_images(xmlNodePtr node, CatalogImages &images) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        std::string psid = attribute(node, "PSID"), file = attribute(node, "fwFile");
        if (!psid.empty() && !file.empty() && file.find("n/a") == std::string::npos &&
            file.find('/') == std::string::npos && file[0] != '.')
            images.emplace(psid, std::make_pair(attribute(node, "rom"), file));
        collect_images(node->children, images);
    }
}

bool read_catalog_images(const std::string &path, CatalogImages *images, std::string *error) {
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        *error = path + ": cannot be read as XML";
        return false;
    }
    collect_images(xmlDocGetRootElement(doc), *images);
    xmlFreeDoc(doc);
    return true;
}

// The images a device's burn may take: the catalog's of its PSID at the
// version the report offers; every image of the PSID when none has it (the
// server's own catalog lookup decides, and a missing image fails the burn).
std::set<std::string> images_for(const FleetDevice &d, const CatalogImages &catalog) {
    std::set<std::string> exact, any;
    auto [begin, end] = catalog.equal_range(d.psid);
    for (auto it = begin; it != end; ++it) {
        any.insert(it->second.second);
        if (it->second.first == d.available)
            exact.insert(it->second.second);
    }
    return exact.empty() ? any : exact;
}

struct EarlierOutcome {
    std::string outcome; // "" when there is none
    std::set<std::string> burnt_adapters;
    bool unknown_adapter = false; // one whose burn may have run, or may still run
    std::string problem;
};

EarlierOutcome earlier_outcome(const std::string &path) {
    EarlierOutcome earlier;
    if (!is_file(path))
        return earlier;
    std::optional<std::string> text = read_text_file(path);
    nlohmann::json json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!text || json.is_discarded() || !json.is_object() ||
        !json.value("outcome", nlohmann::json()).is_string()) {
        earlier.problem = "its earlier outcome file cannot be read";
        return earlier;
    }
    earlier.outcome = json["outcome"].get<std::string>();
    for (const auto &adapter : json.value("adapters", nlohmann::json::array())) {
        if (!adapter.is_object())
            continue;
        const nlohmann::json result = adapter.value("result", nlohmann::json());
        if (result == OUTCOME_UNKNOWN)
            earlier.unknown_adapter = true;
        if (result == OUTCOME_BURNT && adapter.value("address", nlohmann::json()).is_string())
            earlier.burnt_adapters.insert(adapter["address"].get<std::string>());
    }
    // Burnt by a try before that one, and left out of its plan.
    for (const auto &address : json.value("burnt_earlier", nlohmann::json::array()))
        if (address.is_string())
            earlier.burnt_adapters.insert(address.get<std::string>());
    return earlier;
}

// outcome/HOST.json of a server the rollout leaves alone, rewritten only
// when it differs. False with *error when it cannot be written.
bool record_untouched(const std::string &path, const std::string &host, bool *changed,
                      std::string *error) {
    nlohmann::ordered_json outcome = {{"host", host},
                                      {"status", nullptr},
                                      {"outcome", OUTCOME_UNTOUCHED},
                                      {"log", nlohmann::ordered_json::array()},
                                      {"adapters", nlohmann::ordered_json::array()}};
    const std::string text = json_text(outcome);
    if (read_text_file(path) == text)
        return true;
    *changed = true;
    return write_file_atomically(path, text, error);
}

// The history's durations per PSID: of --db, else of the reports
// directory's fleet.db when there is one (none yet: empty). nullopt when a
// history that is there cannot be read (runpak-fleet said why).
std::optional<std::map<std::string, PsidDurations>> history_durations(const RolloutPlanOptions &o) {
    const std::string path = o.db.empty() ? default_db_path(o.dir) : o.db;
    std::error_code ec;
    if (o.db.empty() && !fs::exists(path, ec))
        return std::map<std::string, PsidDurations>();
    std::string error;
    std::unique_ptr<HistoryDb> db = HistoryDb::open(path, DbAccess::Read, &error);
    std::optional<std::map<std::string, PsidDurations>> durations;
    if (db)
        durations = read_durations(*db, std::nullopt, &error);
    if (!durations)
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(path).c_str(),
                printable(error).c_str());
    return durations;
}

// A server's timeouts from its planned burns (run_rollout_plans says how).
struct Timeouts {
    long burn = 0, activation = 0;
    bool activation_known = true;
    void add(const std::map<std::string, PsidDurations> &history, const std::string &psid,
             long report_duration) {
        auto h = history.find(psid);
        const bool known = h != history.end() && !psid.empty();
        burn += known && h->second.burn.p95 ? history_allowance(*h->second.burn.p95)
                                            : 2 * report_duration;
        if (known && h->second.activation.p95)
            activation += history_allowance(*h->second.activation.p95);
        else
            activation_known = false;
    }
    long burn_timeout() const { return burn > 0 ? burn + 300 : 0; }
    long activation_timeout() const { return activation_known ? activation : 0; }
};

} // namespace

long history_allowance(double p95) {
    return static_cast<long>(std::ceil(p95 * 1.5)) + 60;
}

int run_rollout_plans(const RolloutPlanOptions &options) {
    std::error_code ec;
    if (!fs::is_directory(options.dir, ec)) {
        fprintf(stderr, "runpak-fleet: %s: not a directory\n", printable(options.dir).c_str());
        return 2;
    }
    CatalogImages catalog;
    std::string error;
    if (!options.catalog.empty() && !read_catalog_images(options.catalog, &catalog, &error)) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
        return 2;
    }
    std::optional<std::map<std::string, std::set<std::string>>> groups =
        options.inventory.empty() ? std::map<std::string, std::set<std::string>>()
                                  : load_inventory_groups(options.inventory, &error);
    if (!groups) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.inventory).c_str(),
                printable(error).c_str());
        return 2;
    }
    std::optional<BaselineContext> baseline;
    if (!options.baseline.empty()) {
        std::optional<Baseline> loaded = load_baseline(options.baseline, &error);
        if (!loaded) {
            fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.baseline).c_str(),
                    printable(error).c_str());
            return 2;
        }
        baseline = BaselineContext{std::move(*loaded), options.catalog, *groups};
    }
    const BaselineContext *against = baseline ? &*baseline : nullptr;
    // The wanted configuration: --config FILE's, else the baseline's.
    std::optional<Baseline> config_file;
    if (!options.config.empty() && options.config != "none") {
        config_file = load_baseline(options.config, &error, Pins::Optional);
        if (!config_file) {
            fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.config).c_str(),
                    printable(error).c_str());
            return 2;
        }
    }
    const Baseline *wanted_config = config_file                          ? &*config_file
                                    : baseline && options.config.empty() ? &baseline->baseline
                                                                         : nullptr;
    const std::optional<std::map<std::string, PsidDurations>> history = history_durations(options);
    if (!history)
        return 2;
    const std::string plan_dir = options.dir + (options.check ? "/check-plan" : "/plan");
    fs::create_directories(plan_dir, ec);
    if (!options.check)
        fs::create_directories(options.dir + "/outcome", ec);

    nlohmann::ordered_json servers = nlohmann::ordered_json::array();
    std::vector<std::string> untouched;
    for (const std::string &host : options.run) {
        const std::string report = options.dir + "/" + host + ".xml";
        const std::string plan = plan_dir + "/" + host + ".xml";
        const std::string outcome_file = options.dir + "/outcome/" + host + ".json";
        nlohmann::ordered_json s;
        s["host"] = host;
        s["state"] = "";
        s["reason"] = "";
        s["lines"] = nlohmann::ordered_json::array();
        s["images"] = nlohmann::ordered_json::array();
        s["duration"] = 0;
        s["burn_timeout"] = 0;
        s["activation_timeout"] = 0;
        s["earlier_burnt"] = nlohmann::ordered_json::array();
        s["burns"] = nlohmann::ordered_json::array();
        s["changed"] = false;
        s["config"] = nlohmann::ordered_json::array();
        s["config_file"] = "";
        s["config_reason"] = "";

        EarlierOutcome earlier = earlier_outcome(outcome_file);
        // A retry that the rollout has not reached yet keeps what burnt
        // before, and that it ended without the server done.
        std::string last_outcome = earlier.outcome;
        if (earlier.outcome.empty() && earlier.problem.empty() &&
            is_file(outcome_file + ".earlier")) {
            const EarlierOutcome aside = earlier_outcome(outcome_file + ".earlier");
            earlier.burnt_adapters = aside.burnt_adapters;
            last_outcome = aside.outcome;
        }
        // An apply that timed out may still be burning, and one that lost
        // the server left its burns unknown; a retry waits for the operator
        // (a new discovery forgets the outcome).
        const bool lost = earlier.outcome == OUTCOME_UNREACHABLE && earlier.unknown_adapter;
        if (!earlier.problem.empty() || earlier.outcome == OUTCOME_UNKNOWN || lost) {
            s["state"] = "blocked";
            s["reason"] = !earlier.problem.empty() ? earlier.problem
                          : lost ? "it could not be reached during its last burn, which may have "
                                   "run or may still run: check the server, then discover it again"
                                 : "its last burn timed out and may still run: check the server, "
                                   "then discover it again";
            servers.push_back(s);
            continue;
        }
        if (earlier.outcome == OUTCOME_BURNT) {
            // Burnt at last: what an earlier try burnt is in this outcome.
            if (!options.check)
                fs::remove(outcome_file + ".earlier", ec);
            s["state"] = "already burnt";
            servers.push_back(s);
            continue;
        }
        if (!is_file(report)) {
            if (!options.check && is_file(plan)) {
                fs::remove(plan, ec);
                s["changed"] = true;
            }
            if (!options.check)
                fs::remove(plan_dir + "/" + host + ".config.yaml", ec);
            s["state"] = "no report";
            if (!options.check)
                untouched.push_back(host);
            servers.push_back(s);
            continue;
        }
        const std::optional<std::string> before = read_text_file(plan);
        WrittenPlan written;
        bool refused = false;
        if (!plan_server(options.policy.for_host(host), earlier.burnt_adapters, report, plan,
                         &written, &error, against, host, &refused)) {
            s["state"] = refused ? "refused" : "unusable report";
            s["reason"] = valid_utf8(error);
            servers.push_back(s);
            continue;
        }
        std::set<std::string> images;
        long duration = 0;
        Timeouts timeouts;
        // Burnt by an earlier try that then failed (its activation, the
        // server lost after the burn): its firmware may not run yet.
        bool burnt_before = false;
        for (size_t i = 0; i < written.plan.size(); i++) {
            s["lines"].push_back(valid_utf8(printable(written.lines[i])));
            const PlanDevice &d = written.plan[i];
            burnt_before |= earlier.burnt_adapters.count(d.address) > 0 &&
                            action_burns(effective_action(d.action, options.policy.for_host(host)));
            if (!action_burns(d.effective))
                continue;
            s["burns"].push_back(
                {{"address", valid_utf8(d.address)}, {"target", valid_utf8(written.targets[i])}});
            duration += written.durations[i];
            timeouts.add(*history, written.devices[i].psid, written.durations[i]);
            if (!written.images[i].empty()) {
                images.insert(written.images[i]);
                continue;
            }
            std::set<std::string> wanted = images_for(written.devices[i], catalog);
            images.insert(wanted.begin(), wanted.end());
        }
        for (const std::string &image : images)
            s["images"].push_back(valid_utf8(image));
        for (const std::string &address : earlier.burnt_adapters)
            s["earlier_burnt"].push_back(valid_utf8(address));
        s["duration"] = duration;
        if (plan_burns(written.plan)) {
            s["burn_timeout"] = timeouts.burn_timeout();
            s["activation_timeout"] = timeouts.activation_timeout();
        }
        bool configure = false, config_changed = false;
        if (wanted_config) {
            const ServerConfig config =
                judge_server_config(*wanted_config, groups_of(*groups, host),
                                    adapter_names(written.devices), config_reading_path(report));
            const std::string config_plan = plan_dir + "/" + host + ".config.yaml";
            if (!write_desired_state(config_plan, config, &config_changed, &error)) {
                fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
                return 2;
            }
            for (const ConfigDrift &d : config.drift)
                s["config"].push_back({{"address", valid_utf8(d.address)},
                                       {"psid", valid_utf8(d.psid)},
                                       {"key", d.key},
                                       {"wanted", d.wanted},
                                       {"current", valid_utf8(printable(d.current))},
                                       {"next_boot", valid_utf8(printable(d.next_boot))}});
            s["config_reason"] = config.reason;
            configure = config.to_configure();
            if (configure)
                s["config_file"] = valid_utf8(fs::absolute(config_plan, ec).string());
        }
        const bool unfinished =
            last_outcome == OUTCOME_FAILED || last_outcome == OUTCOME_UNREACHABLE;
        s["state"] = plan_burns(written.plan)     ? "burn"
                     : configure                  ? "configure"
                     : unfinished && burnt_before ? "activate"
                                                  : "nothing";
        s["changed"] = before != read_text_file(plan) || config_changed;
        // Tried again: the earlier outcome gives way to this run's, and is
        // kept aside for the adapters it burnt until this run records them.
        if (!options.check && !earlier.outcome.empty() && s["state"] != "nothing")
            fs::rename(outcome_file, outcome_file + ".earlier", ec);
        if (!options.check && s["state"] == "nothing")
            untouched.push_back(host);
        servers.push_back(s);
    }
    // The servers left alone get their outcome now: nothing more happens to them.
    for (nlohmann::ordered_json &s : servers) {
        const std::string host = s["host"].get<std::string>();
        if (std::find(untouched.begin(), untouched.end(), host) == untouched.end())
            continue;
        bool changed = false;
        if (!record_untouched(options.dir + "/outcome/" + host + ".json", host, &changed, &error)) {
            fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
            return 2;
        }
        if (changed)
            s["changed"] = true;
    }
    // Outside the run (--limit): the plan shows what a later run burns.
    for (const std::string &host : options.also) {
        const std::string report = options.dir + "/" + host + ".xml";
        EarlierOutcome earlier = earlier_outcome(options.dir + "/outcome/" + host + ".json");
        if (!is_file(report) || earlier.outcome == OUTCOME_BURNT ||
            earlier.outcome == OUTCOME_UNKNOWN || !earlier.problem.empty())
            continue;
        WrittenPlan written;
        bool refused = false;
        if (!plan_server(options.policy.for_host(host), earlier.burnt_adapters, report,
                         plan_dir + "/" + host + ".xml", &written, &error, against, host, &refused))
            fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
    }
    const std::string run_file = options.dir + "/rollout-run.json";
    const std::string run_text = json_text(nlohmann::ordered_json{{"hosts", options.run}});
    if (!options.check && read_text_file(run_file) != run_text) {
        if (!write_file_atomically(run_file, run_text, &error)) {
            fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
            return 2;
        }
    }
    printf("%s", json_text(nlohmann::ordered_json{{"servers", servers}}).c_str());
    return 0;
}
