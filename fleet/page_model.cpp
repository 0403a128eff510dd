// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/page_model.h"

#include <algorithm>
#include <set>

#include "fleet/config_plan.h"
#include "fleet/fleet_time.h"
#include "upgrade/version.h"

namespace {

// Turns the fleet's collected state into the model the page is drawn from. build_page_model joins
// each summary row with what is known of its server or adapter: report time, activation, rollout
// outcome, configuration and compliance. While it does so it tallies servers, adapters and
// versions per model. Rows are then sorted by the urgency rank_of gives them, and only after that
// are links made, since they are built from row positions. The version comparisons are also used
// by the charts to order and colour versions.
VersionTriple triple(const std::string &text) {
    VersionTriple v;
    parseversions(text, &v.major, &v.minor, &v.release);
    return v;
}

// Rows with address "-" speak for a whole server and keep their action as it is. For an adapter,
// "Nothing" is split in two: without an available version there is no catalog entry to compare
// with, otherwise there is nothing to do.
std::string action_class(const SummaryRow &row) {
    if (row.address == "-")
        return row.action;
    if (row.action == "Nothing")
        return row.available.empty() ? CLASS_NO_ENTRY : CLASS_NOTHING;
    if (row.action == "invalid")
        return CLASS_INVALID;
    return row.action;
}

bool is_burn(const std::string &action_class) {
    return action_class == CLASS_UPGRADE || action_class == CLASS_REWRITE ||
           action_class == CLASS_DOWNGRADE;
}

// Failures first, then the servers the canary stop left, then upgrades
// still to do, then values to fix, then rewrites and downgrades not done
// (opt-in burns), then the rest.
int rank_of(const PageRow &r) {
    if (r.outcome == OUTCOME_FAILED || r.outcome == OUTCOME_UNREADABLE ||
        r.action_class == DISCOVERY_FAILED || r.action_class == UNREADABLE_REPORT)
        return 0;
    if (r.outcome == OUTCOME_STOPPED)
        return 1;
    // A burn that was done drops to the end, but an invalid value stays at 3 even on a server
    // whose outcome is burnt. So an upgrade ranks 2 before its burn and 5 after it.
    if (r.outcome == OUTCOME_BURNT || !is_burn(r.action_class))
        return r.action_class == CLASS_INVALID ? 3 : 5;
    return r.action_class == CLASS_UPGRADE ? 2 : 4;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // Empty lines inside the text are kept, but a final newline adds none: "a\n\nb\n" gives "a",
    // "" and "b". Empty text gives no lines.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Each server's configuration against the baseline's: per adapter the
// keys not as wanted, or for every adapter of a server why that is not
// known. Counts the servers of each kind.
std::map<std::pair<std::string, std::string>, std::string>
configuration_texts(const FleetSummary &summary, const PageBaseline &baseline, PageModel &model) {
    std::map<std::pair<std::string, std::string>, std::string> texts;
    for (const auto &[server, names] : adapters_by_server(summary)) {
        const ServerConfig config =
            judge_server_config(baseline.baseline, groups_of(baseline.groups, server), names,
                                baseline.readings_dir + "/" + server + ".config.json");
        model.with_config = model.with_config || !config.wanted.empty();
        bool off = false;
        for (const ConfigDrift &d : config.drift)
            if (d.runs_off()) {
                // build_page_model looks these texts up by with_domain(address), so a drift's
                // address must carry its domain to be found. Several drifts of one adapter are
                // joined by "; ", while the server is counted once, through off.
                std::string &text = texts[{server, d.address}];
                text += (text.empty() ? "" : "; ") + drift_change(d);
                off = true;
            }
        model.servers_config_drift += off;
        if (config.reason.empty())
            continue;
        // The reason replaces any drift text already set for these adapters, because this assigns
        // where the loop above appends. Such a server can count both as drifted and as unknown.
        model.servers_config_unknown++;
        for (const AdapterName &a : names)
            texts[{server, with_domain(a.address)}] = "not known: " + config.reason;
    }
    return texts;
}

} // namespace

// Compares the parsed triples rather than the text. The arguments are swapped: a is older when b
// is newer.
bool version_older(const std::string &a, const std::string &b) {
    return version_newer(triple(b), triple(a));
}

std::string version_standing(const std::string &installed, const std::string &repository) {
    // An empty result means that no comparison is possible; version_colours then files the version
    // under "other".
    if (repository.empty() || installed == "n/a")
        return "";
    VersionTriple have = triple(installed), want = triple(repository);
    if (version_equal(have, want))
        return "current";
    return version_newer(want, have) ? "behind" : "ahead";
}

PageModel build_page_model(const FleetState &state, const std::optional<PageBaseline> &baseline,
                           time_t now, long long stale_after) {
    const FleetSummary &summary = state.summary;
    const std::optional<FleetOutcome> &outcome = state.outcome;
    const std::map<std::string, std::vector<std::string>> &planned = state.planned;
    PageModel model;
    model.with_reported = !state.reported.empty();
    model.with_activation = !state.activations.empty();
    model.with_baseline = baseline.has_value();
    // Per model, the fleet-wide target and the number of compliant adapters.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, int>> judged;
    model.servers = static_cast<int>(summary.servers.size());

    // The pointers lead into state.outcome, which the caller keeps alive for the whole call.
    std::map<std::string, const ServerOutcome *> by_server;
    if (outcome)
        for (const ServerOutcome &s : outcome->servers)
            by_server[s.server] = &s;

    std::map<std::string, int> classes;
    std::set<std::string> stale_servers;
    std::map<std::pair<std::string, std::string>, std::map<std::string, int>> versions;
    std::map<std::pair<std::string, std::string>, std::map<std::string, int>> repository;
    // This call also fills the model's configuration counts, so it must run just once per model.
    const std::map<std::pair<std::string, std::string>, std::string> configuration =
        baseline ? configuration_texts(summary, *baseline, model)
                 : std::map<std::pair<std::string, std::string>, std::string>();
    for (const SummaryRow &row : summary.rows) {
        // The fields are set by position, so a change to the order of PageRow's fields has to be
        // matched here.
        PageRow r{row, action_class(row), "", 0, "", "", "", false, ""};
        if (auto c = configuration.find({row.server, with_domain(row.address)});
            c != configuration.end())
            r.configuration = c->second;
        if (auto t = state.reported.find(row.server); t != state.reported.end()) {
            r.reported = t->second;
            // A time that cannot be parsed never makes a row stale, and an age of exactly
            // stale_after does not either. The set lets a server with several adapters count once.
            std::optional<time_t> when = parse_iso_utc(r.reported);
            r.stale = when && now - *when > stale_after;
            if (r.stale && stale_servers.insert(row.server).second)
                model.servers_stale++;
        }
        if (auto a = state.activations.find({row.server, row.address});
            a != state.activations.end())
            r.activation = a->second.outcome +
                           (a->second.stored.empty() || a->second.stored == a->second.running
                                ? ""
                                : " (stored " + a->second.stored + ")") +
                           (a->second.unhealthy() ? ", " + a->second.reason : "");
        if (outcome) {
            // A server the rollout does not mention is untouched. One without a plan entry passes
            // its outcome to all its rows.
            auto it = by_server.find(row.server);
            r.outcome = it == by_server.end() ? OUTCOME_UNTOUCHED : it->second->outcome;
            // The server's outcome is its planned adapters' outcome; the
            // others were left alone.
            auto plan = planned.find(row.server);
            if (row.address != "-" && plan != planned.end() &&
                std::find(plan->second.begin(), plan->second.end(), row.address) ==
                    plan->second.end())
                r.outcome = OUTCOME_UNTOUCHED;
        }
        // Needs both the action class and the final outcome: an adapter outside the plan of a
        // failed server has just become untouched and must not rank as a failure.
        r.rank = rank_of(r);
        // Server rows add to the server counts only; they are no adapters and must stay out of the
        // class, version and compliance totals.
        if (row.address == "-") {
            model.servers_without_adapter += row.action == NO_ADAPTER;
            model.servers_failed +=
                row.action == DISCOVERY_FAILED || row.action == UNREADABLE_REPORT;
        } else {
            model.adapters++;
            classes[r.action_class]++;
            auto key = std::make_pair(row.product, row.psid);
            versions[key][row.installed]++;
            if (baseline) {
                auto g = baseline->groups.find(row.server);
                auto id = summary.identities.find({row.server, row.address});
                // The row is judged with its server's groups, so a group's pin can decide. An
                // adapter without a known identity is looked up with an empty one.
                std::optional<BaselinePin> pin = baseline_pin(
                    baseline->baseline, row.psid, id == summary.identities.end() ? "" : id->second,
                    g == baseline->groups.end() ? std::set<std::string>() : g->second);
                r.compliance = compliance_of(row.installed, pin);
                // The fleet-wide target is the model's; a group's may differ.
                std::optional<BaselinePin> fleet_pin =
                    baseline_pin(baseline->baseline, row.psid,
                                 id == summary.identities.end() ? "" : id->second, {});
                // The entry is made even without a fleet-wide pin, so compliance through a group's
                // pin still counts while the target stays empty. If adapters of a model have
                // different fleet-wide targets, the last row's is kept.
                auto &j = judged[key];
                if (fleet_pin)
                    j.first = fleet_pin->target;
                j.second += r.compliance == COMPLIANT;
            }
            if (!row.available.empty())
                repository[key][row.available]++;
        }
        model.rows.push_back(r);
    }
    // Being stable, the sort leaves rows of the same rank and server in the summary's order.
    std::stable_sort(model.rows.begin(), model.rows.end(), [](const PageRow &a, const PageRow &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.row.server < b.row.server;
    });

    // Classes appear in this fixed order and show a zero count, except for invalid, which is
    // listed only when there is one.
    for (const char *c : {CLASS_UPGRADE, CLASS_REWRITE, CLASS_DOWNGRADE, CLASS_NOTHING,
                          CLASS_NO_ENTRY, CLASS_INVALID})
        if (classes[c] || std::string(c) != CLASS_INVALID)
            model.action_totals.emplace_back(c, classes[c]);
    if (outcome)
        model.outcome_totals = outcome_totals(*outcome);

    for (auto &[key, counts] : versions) {
        ModelVersions m{key.first, key.second, "", {}, "", 0, {}};
        if (auto j = judged.find(key); j != judged.end()) {
            m.target = j->second.first;
            m.compliant = j->second.second;
        }
        // Reports of one model name one repository version; should they
        // differ, the most common one is shown.
        int best = 0;
        // Only a higher count replaces the choice, so on a tie the version first in text order
        // wins. Without any available version the repository stays empty.
        for (const auto &[version, n] : repository[key])
            if (n > best) {
                best = n;
                m.repository = version;
            }
        m.installed.assign(counts.begin(), counts.end());
        // The map hands the versions over in text order; this puts them oldest first.
        std::stable_sort(m.installed.begin(), m.installed.end(), [](const auto &a, const auto &b) {
            return version_older(a.first, b.first);
        });
        model.models.push_back(m);
    }

    // The headline's links: each failed server's first row, in the page's
    // order; a server without a usable report is a failed discovery, whatever
    // its outcome.
    std::set<std::string> linked;
    // The link's id is the row's index, so model.rows must not be reordered after this. The rank
    // is tested before the insert, so that a server's row without a failure does not use up its
    // one link.
    for (size_t i = 0; i < model.rows.size(); i++) {
        const PageRow &r = model.rows[i];
        if (r.rank == 0 && linked.insert(r.row.server).second)
            (r.action_class == DISCOVERY_FAILED || r.action_class == UNREADABLE_REPORT
                 ? model.failed_discoveries
                 : model.failed_rollouts)
                .emplace_back(r.row.server, "f" + std::to_string(i));
    }

    // Discovery texts are split into lines here, while a rollout's log is taken as it is. Only
    // failed outcomes bring a log; a server with an unreadable outcome is linked above but has no
    // entry here from the rollout.
    for (const auto &[server, text] : summary.failures)
        model.failures.emplace_back(server + " (discovery)", lines_of(text));
    if (outcome)
        for (const ServerOutcome &s : outcome->servers)
            if (s.outcome == OUTCOME_FAILED)
                model.failures.emplace_back(s.server + " (rollout)", s.log);
    return model;
}
