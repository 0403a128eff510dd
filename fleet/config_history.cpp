// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/config_history.h"

#include <cstdio>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>

#include "common/small_file.h"
#include "fleet/config_reading.h"
#include "fleet/fleet_time.h"
#include "fleet/history_db.h"
#include "fleet/reports_dir.h"
#include "fleet/text_out.h"

namespace {

// The adapter's latest reading in the history; nullopt for none.
std::optional<AdapterConfigReading> latest_reading(HistoryDb &db, const std::string &host,
                                                   const std::string &address, bool *ok) {
    // When two readings share the same fetched time, the larger id wins, so the one inserted later
    // counts as the latest.
    Statement latest = db.prepare("SELECT id, psid, device, error FROM config_readings "
                                  "WHERE host = ? AND address = ? "
                                  "ORDER BY fetched DESC, id DESC LIMIT 1");
    latest.bind(1, host).bind(2, address);
    // A false step() means either no row or a failure, and done() tells them apart: without a row
    // *ok is true and the adapter simply has no history yet.
    if (!latest.step()) {
        *ok = latest.ok() && latest.done();
        return std::nullopt;
    }
    // The keys start empty and are filled in key order from the second query, because record_file
    // compares the returned reading as a whole with the one from the file.
    AdapterConfigReading r{address, latest.text(1), latest.text(2), latest.text(3), {}};
    Statement keys = db.prepare("SELECT key, offered, default_value, current_value, next_boot "
                                "FROM config_values WHERE reading = ? ORDER BY key");
    keys.bind(1, latest.number(0));
    while (keys.step())
        r.keys.push_back(
            {keys.text(0), keys.number(1) != 0, keys.text(2), keys.text(3), keys.text(4)});
    *ok = keys.ok() && keys.done();
    return r;
}

// The reading of one server's file; false when the database fails.
bool record_file(HistoryDb &db, const std::string &host, const std::string &path,
                 std::vector<std::string> *problems, int *added) {
    const std::string name = host + ".config.json";
    struct stat st {};
    std::string why;
    std::optional<std::string> text;
    // The stat comes first because its modification time later dates the new readings. If it
    // fails, why is still empty and the general "cannot read" text is used instead.
    if (stat(path.c_str(), &st) != 0 ||
        !(text = read_small_file(path, CONFIG_READING_LIMIT, name, &why))) {
        // A bad file is a problem to report, not a database failure, so the result is true and the
        // import goes on with the next server.
        problems->push_back(why.empty() ? "cannot read " + name : why);
        return true;
    }
    const std::optional<ConfigReading> file = parse_config_reading(*text, &why);
    if (!file) {
        problems->push_back(name + " " + why);
        return true;
    }
    // Both statements are prepared once, before anything is inserted, and bound afresh for each
    // adapter and each key.
    Statement reading = db.prepare("INSERT INTO config_readings (host, address, psid, device, "
                                   "error, fetched) VALUES (?, ?, ?, ?, ?, ?)");
    Statement value = db.prepare("INSERT INTO config_values (reading, key, offered, "
                                 "default_value, current_value, next_boot) "
                                 "VALUES (?, ?, ?, ?, ?, ?)");
    if (!reading.ok() || !value.ok())
        return false;
    for (const AdapterConfigReading &a : file->adapters) {
        bool ok = true;
        // Only the latest reading is compared, so a configuration that goes from A to B and back
        // to A leaves three readings. An adapter without history yields nullopt, which equals no
        // reading, and is therefore inserted.
        if (latest_reading(db, host, a.address, &ok) == a)
            continue;
        if (!ok)
            return false;
        reading.bind(1, host).bind(2, a.address).bind(3, a.psid).bind(4, a.device);
        // Only whole seconds of the file's time are kept, so two changes within one second tie and
        // latest_reading falls back on the id.
        reading.bind(5, a.error).bind(6, iso_utc(st.st_mtim.tv_sec));
        if (!reading.run())
            return false;
        // The id must be taken before the loop below, since each insert into config_values changes
        // the last row id.
        const long long id = sqlite3_last_insert_rowid(db.handle());
        for (const ConfigKeyReading &k : a.keys) {
            value.bind(1, id).bind(2, k.key).bind(3, static_cast<long long>(k.offered));
            value.bind(4, k.deflt).bind(5, k.current).bind(6, k.next_boot);
            if (!value.run())
                return false;
        }
        ++*added;
    }
    return true;
}

} // namespace

// Hosts whose name valid_host_name refuses are skipped without a problem being noted. The first
// database failure ends the import, and the servers after it are not looked at.
bool record_config_readings(HistoryDb &db, const std::string &dir,
                            std::vector<std::string> *problems, int *added) {
    for (const std::string &host : names_in(dir, ".config.json"))
        if (valid_host_name(host) &&
            !record_file(db, host, dir + "/" + host + ".config.json", problems, added))
            return false;
    return true;
}

int run_config_history(const std::string &db_path, const HistoryQuery &query, OutputFormat format) {
    std::unique_ptr<HistoryDb> db = open_history_db(db_path);
    if (!db)
        return 2;
    // A filter not asked for is left out of the text, so that one server's
    // readings come from its index alone.
    std::string sql = "SELECT r.fetched, r.host, r.address, r.psid, v.key, v.offered, "
                      "v.default_value, v.current_value, v.next_boot, r.error "
                      "FROM config_readings r LEFT JOIN config_values v ON v.reading = r.id "
                      "WHERE 1";
    // The parameters are numbered so that each filter keeps its place when others are left out:
    // with only since given, the text holds ?3 alone.
    if (query.host)
        sql += " AND r.host = ?1";
    if (query.psid)
        sql += " AND r.psid = ?2";
    if (query.since)
        sql += " AND r.fetched >= ?3";
    // The id comes before the key so that two readings of one adapter from the same second do not
    // have their keys mixed.
    sql += " ORDER BY r.fetched, r.host, r.address, r.id, v.key";
    Statement s = db->prepare(sql);
    int i = 1;
    for (const std::optional<std::string> &filter : {query.host, query.psid, query.since}) {
        if (filter)
            s.bind(i, *filter);
        // The index moves on for an absent filter too, which keeps it in step with ?1, ?2 and ?3.
        i++;
    }
    std::vector<std::vector<std::string>> rows;
    while (s.step()) {
        // A key not offered is told as runpak-config's table tells it.
        const bool offered = s.is_null(4) || s.number(5) != 0;
        // A reading without keys still gives one row through the LEFT JOIN, with nulls in the v
        // columns. The null test on the key keeps such a row from being shown as "not offered".
        rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4),
                        offered ? s.text(6) : "not offered", s.text(7), s.text(8), s.text(9)});
    }
    // The loop also ends on an error, so this is asked before printing: a failed query prints no
    // partial table.
    if (!s.ok() || !s.done()) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(db_path).c_str(),
                printable(db->error()).c_str());
        return 2;
    }
    print_rows(
        {"time", "host", "address", "psid", "key", "default", "current", "next_boot", "error"},
        rows, format);
    return 0;
}
