// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/page_history.h"

#include <map>
#include <memory>
#include <set>

#include "fleet/fleet_time.h"
#include "fleet/history.h"
#include "fleet/history_db.h"

namespace {

// Up to this many past times in each model's chart over time.
constexpr int CHART_TIMES = 8;

// Up to this many recorded days, the latest, in the compliance chart.
constexpr int COMPLIANCE_DAYS = 60;

// The adapters per version of each model at CHART_TIMES times evenly
// spread from the first report in the database to now.
bool add_versions(HistoryDb &db, time_t now, PageModel &model, std::string *error) {
    Statement first = db.prepare("SELECT MIN(fetched) FROM reports");
    std::optional<time_t> start;
    if (first.step() && !first.is_null(0))
        start = parse_iso_utc(first.text(0));
    if (!start)
        return true;
    std::map<std::pair<std::string, std::string>, ModelVersions *> by_key;
    for (ModelVersions &m : model.models)
        by_key[{m.product, m.psid}] = &m;
    for (int i = 0; i < CHART_TIMES; i++) {
        time_t at = *start + (now - *start) * i / (CHART_TIMES - 1);
        const std::string when = iso_utc(at);
        std::vector<VersionCount> counts;
        if (!versions_at(db, when, &counts, error))
            return false;
        std::map<ModelVersions *, std::vector<std::pair<std::string, int>>> row;
        for (const VersionCount &c : counts)
            if (auto it = by_key.find({c.product, c.psid}); it != by_key.end())
                row[it->second].emplace_back(c.version, static_cast<int>(c.adapters));
        for (auto &[m, versions] : row)
            m->over_time.emplace_back(when, versions);
        // Only one time: all reports came at once; no chart of one bar.
        if (now == *start)
            break;
    }
    for (ModelVersions &m : model.models)
        if (m.over_time.size() < 2)
            m.over_time.clear();
    return true;
}

// Per recorded day, each adapter of every server's latest usable report by
// the end of that day, judged against the baseline as the table judges it
// (the servers' groups as the inventory gives them now).
bool add_compliance(HistoryDb &db, const PageBaseline &baseline, PageModel &model,
                    std::string *error) {
    Statement days = db.prepare("SELECT day FROM (SELECT DISTINCT substr(fetched, 1, 10) AS day "
                                "FROM reports ORDER BY day DESC LIMIT ?1) ORDER BY day");
    days.bind(1, static_cast<long long>(COMPLIANCE_DAYS));
    std::vector<std::string> recorded;
    while (days.step())
        recorded.push_back(days.text(0));
    if (!days.ok() || !days.done()) {
        *error = db.error();
        return false;
    }
    Statement adapters = db.prepare(std::string(LATEST_LISTING_REPORTS) + R"SQL(
SELECT l.host, o.psid, o.device_id, o.installed
  FROM observations o JOIN latest l ON o.report = l.id
)SQL");
    const std::set<std::string> no_groups;
    for (const std::string &day : recorded) {
        PageModel::ComplianceDay judged{day, 0, 0};
        adapters.bind(1, day + "T23:59:59Z");
        while (adapters.step()) {
            auto groups = baseline.groups.find(adapters.text(0));
            std::optional<BaselinePin> pin =
                baseline_pin(baseline.baseline, adapters.text(1), adapters.text(2),
                             groups == baseline.groups.end() ? no_groups : groups->second);
            judged.adapters++;
            judged.compliant += std::string(compliance_of(adapters.text(3), pin)) == COMPLIANT;
        }
        if (!adapters.ok() || !adapters.done()) {
            *error = db.error();
            return false;
        }
        adapters.reset();
        model.compliance_over_time.push_back(judged);
    }
    return true;
}

} // namespace

bool add_page_history(const std::string &db_path, time_t now,
                      const std::optional<PageBaseline> &baseline, PageModel &model,
                      std::string *error) {
    std::unique_ptr<HistoryDb> db = HistoryDb::open(db_path, DbAccess::Read, error);
    if (!db)
        return false;
    // One snapshot for all the reads, whatever an import does meanwhile.
    if (!db->exec("BEGIN", error))
        return false;
    return add_versions(*db, now, model, error) &&
           (!baseline || add_compliance(*db, *baseline, model, error));
}
