// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/record.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sqlite3.h>

#include "common/pci_address.h"
#include "fleet/config_history.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_time.h"
#include "fleet/history_db.h"
#include "fleet/outcome.h"
#include "fleet/reports_dir.h"
#include "fleet/text_out.h"
#include "upgrade/burn_record.h"

namespace fs = std::filesystem;

namespace {

// Each byte gives two lower-case digits, high half first: 0xa7 becomes "a7", as 0xa7 >> 4 is 10
// and 0xa7 & 15 is 7. A SHA-256 digest is thus 64 characters.
std::string sha256_hex(const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; i++) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A file as it was fetched: its text, and its change time as the time of
// fetching (the rollout writes each file when it fetches it).
struct Fetched {
    // The digest is what the importer compares to tell whether a file's contents are new.
    std::string text, when, sha256;
};

// Returns nullopt when the file cannot be opened, is not a regular file or cannot be read in full;
// an empty regular file is a valid result with an empty text.
std::optional<Fetched> fetched_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text;
    // Size, type and change time come from the open descriptor, so they belong to the file being
    // read even if the path is replaced meanwhile.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // A read may return less than was asked for, so it goes on from got until the size found
        // by fstat is reached.
        while (ok && got < text.size()) {
            ssize_t n = read(fd, text.data() + got, text.size() - got);
            // An interrupted read has transferred nothing and is simply tried again.
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes before the full size means the file shrank; that counts as a failure, so
            // no text padded with zero bytes is recorded.
            ok = n > 0;
            got += ok ? static_cast<size_t>(n) : 0;
        }
    }
    close(fd);
    if (!ok)
        return std::nullopt;
    return Fetched{text, iso_utc(st.st_mtim.tv_sec), sha256_hex(text)};
}

// Counts rows newly added in this run, not files seen: importing an unchanged directory again adds
// nothing to the plans, outcomes and activations.
struct Counts {
    int reports = 0, observations = 0, plans = 0, outcomes = 0, burns = 0, activations = 0,
        config_readings = 0;
};

// Each public step takes one kind of file into the database and returns false only when a
// statement fails, which ends the import. A file that cannot be used goes into problems and the
// import goes on. The steps share planned_, which plans() fills and burns_of() reads, so plans()
// has to run before outcomes().
class Importer {
  public:
    Importer(HistoryDb &db, const std::string &dir) : db_(db), dir_(dir) {}

    std::vector<std::string> problems;
    Counts added;

    // Adds at most one row per server, for the first of its files in the order failed,
    // unreachable, report, no adapter that can be read, and one observation per device of a usable
    // report.
    bool reports(const std::map<std::string, unsigned> &servers) {
        Statement report =
            db_.prepare("INSERT OR IGNORE INTO reports (host, fetched, kind, sha256, detail) "
                        "VALUES (?, ?, ?, ?, ?)");
        Statement device = db_.prepare(
            "INSERT INTO observations (report, position, address, device_id, product, psid, "
            "installed, available, action) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!report.ok() || !device.ok())
            return false;
        for (const auto &[host, files] : servers) {
            const std::string base = dir_ + "/" + host;
            // These are the values for a failed discovery; the branches below change kind and path
            // as they go on to the next candidate.
            std::string kind = DISCOVERY_FAILED, path = base + ".failed", detail;
            // A failed discovery outweighs a report left from an earlier one.
            std::optional<Fetched> file;
            std::vector<FleetDevice> devices;
            // The flag only says that the scan saw the file. If it cannot be read now, the
            // assignment leaves file empty and the next kind is tried.
            if ((files & HAS_FAILED) && (file = fetched_file(path))) {
                detail = file->text;
            } else if ((files & HAS_UNREACHABLE) &&
                       (file = fetched_file(path = base + ".unreachable"))) {
                kind = UNREACHABLE;
                detail = file->text;
            } else if ((files & HAS_REPORT) && (file = fetched_file(path = base + ".xml"))) {
                kind = "report";
                // An unreadable report still gets a row: the reader's message becomes both the
                // problem shown to the user and the row's detail.
                if (!read_fleet_report(path, &devices, &detail)) {
                    problems.push_back(host + ".xml: " + detail);
                    kind = UNREADABLE_REPORT;
                } else if (devices.empty()) {
                    kind = NO_DEVICE;
                }
            } else if ((file = fetched_file(path = base + ".noadapter"))) {
                kind = NO_ADAPTER;
            } else {
                // Nothing readable for this server: it gets no row and no problem.
                continue;
            }
            report.bind(1, host).bind(2, file->when).bind(3, kind).bind(4, file->sha256);
            report.bind(5, detail);
            if (!report.run())
                return false;
            // The insert was ignored as already recorded. Going on would be wrong, because
            // last_id() would still give the id of an earlier insert and the devices would be
            // attached to that row.
            if (changes() == 0)
                continue;
            long long id = last_id();
            added.reports++;
            for (size_t i = 0; i < devices.size(); i++) {
                const FleetDevice &d = devices[i];
                // Positions count from 0 in the order of the report.
                device.bind(1, id).bind(2, static_cast<long long>(i)).bind(3, d.address);
                device.bind(4, d.identity).bind(5, d.product).bind(6, d.psid);
                device.bind(7, d.installed).bind(8, d.available).bind(9, action_name(d.action));
                if (!device.run())
                    return false;
                added.observations++;
            }
        }
        return true;
    }

    // Records each planned device with the version to burn as its target, and remembers the plans
    // in memory for outcomes().
    bool plans() {
        Statement plan =
            db_.prepare("INSERT OR IGNORE INTO plans (host, fetched, sha256) VALUES (?, ?, ?)");
        Statement device = db_.prepare(
            "INSERT INTO plan_devices (plan, position, address, psid, installed, target, action) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
        if (!plan.ok() || !device.ok())
            return false;
        for (const std::string &host : names_in(dir_ + "/plan", ".xml")) {
            const std::string path = dir_ + "/plan/" + host + ".xml";
            std::optional<Fetched> file = fetched_file(path);
            std::vector<FleetDevice> devices;
            std::string why;
            if (!file || !read_fleet_report(path, &devices, &why)) {
                problems.push_back("plan/" + host + ".xml: " + (file ? why : "cannot be read"));
                continue;
            }
            // Remembered before the check for unchanged contents: a plan recorded in an earlier
            // run adds no row now, but a new outcome of the server still needs its devices.
            planned_[host] = devices;
            if (unchanged("plans", host, file->sha256))
                continue;
            plan.bind(1, host).bind(2, file->when).bind(3, file->sha256);
            if (!plan.run())
                return false;
            if (changes() == 0)
                continue;
            long long id = last_id();
            added.plans++;
            for (size_t i = 0; i < devices.size(); i++) {
                const FleetDevice &d = devices[i];
                device.bind(1, id).bind(2, static_cast<long long>(i)).bind(3, d.address);
                device.bind(4, d.psid).bind(5, d.installed).bind(6, d.available);
                device.bind(7, action_name(d.action));
                if (!device.run())
                    return false;
            }
        }
        return true;
    }

    // Adds a row per new outcome and one per burn that burns_of() works out for it.
    bool outcomes() {
        Statement outcome = db_.prepare("INSERT OR IGNORE INTO outcomes (host, fetched, sha256, "
                                        "outcome, status, log) VALUES (?, ?, ?, ?, ?, ?)");
        Statement burn = db_.prepare("INSERT INTO burns (outcome, address, psid, from_version, "
                                     "to_version, result, image_sha256, seconds) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        if (!outcome.ok() || !burn.ok())
            return false;
        for (const std::string &host : names_in(dir_ + "/outcome", ".json")) {
            const std::string path = dir_ + "/outcome/" + host + ".json";
            std::optional<Fetched> file = fetched_file(path);
            ServerOutcome o;
            std::string why = "cannot be read";
            // When the file could not be fetched, why still holds the text set above; otherwise
            // read_outcome_file tells the reason.
            if (!file || !read_outcome_file(path, host, o, &why)) {
                problems.push_back("outcome/" + host + ".json " + why);
                continue;
            }
            if (unchanged("outcomes", host, file->sha256))
                continue;
            // Stays empty when the outcome has no status, so that a missing one is not confused
            // with status 0.
            std::optional<long long> status;
            if (o.status)
                status = *o.status;
            outcome.bind(1, host).bind(2, file->when).bind(3, file->sha256).bind(4, o.outcome);
            // The log lines go into one column as a JSON array, which keeps their borders even if
            // a line holds a line break.
            outcome.bind(5, status).bind(6, nlohmann::json(o.log).dump());
            if (!outcome.run())
                return false;
            if (changes() == 0)
                continue;
            long long id = last_id();
            added.outcomes++;
            for (const auto &b : burns_of(host, o)) {
                burn.bind(1, id).bind(2, b.address).bind(3, b.psid).bind(4, b.from);
                burn.bind(5, b.to).bind(6, b.result).bind(8, b.seconds);
                // Unbound, the digest is NULL: not told.
                if (b.sha256)
                    burn.bind(7, *b.sha256);
                if (!burn.run())
                    return false;
                added.burns++;
            }
        }
        return true;
    }

    // Checks the shape of the whole file before the first insert, so that the field reads below
    // need no checks of their own and a bad adapter does not leave half a result.
    bool activations() {
        Statement activation = db_.prepare("INSERT OR IGNORE INTO activations (host, fetched, "
                                           "sha256, status) VALUES (?, ?, ?, ?)");
        Statement adapter = db_.prepare(
            "INSERT INTO activation_adapters (activation, position, address, psid, running, "
            "stored, outcome, reason, seconds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!activation.ok() || !adapter.ok())
            return false;
        for (const std::string &host : names_in(dir_ + "/activation", ".json")) {
            const std::string name = "activation/" + host + ".json";
            std::optional<Fetched> file = fetched_file(dir_ + "/" + name);
            if (!file) {
                problems.push_back(name + " cannot be read");
                continue;
            }
            std::string why;
            // With exceptions off, text that is not JSON gives a discarded value; that is no
            // object, so activation_shape turns it down with the same message as a wrong type.
            nlohmann::json json = nlohmann::json::parse(file->text, nullptr, false);
            if (!activation_shape(json, &why)) {
                problems.push_back(name + " " + why);
                continue;
            }
            if (unchanged("activations", host, file->sha256))
                continue;
            std::optional<long long> status;
            // A missing status becomes null through the non-const operator[], so missing and null
            // both leave the optional empty.
            if (json["status"].is_number_integer())
                status = json["status"].get<long long>();
            activation.bind(1, host).bind(2, file->when).bind(3, file->sha256).bind(4, status);
            if (!activation.run())
                return false;
            if (changes() == 0)
                continue;
            long long id = last_id();
            added.activations++;
            long long position = 0;
            for (const auto &a : json["adapters"]) {
                adapter.bind(1, id).bind(2, position++);
                // Columns 1 and 2 are bound above; from here the counter gives address 3, psid to
                // outcome 4 to 7, reason 8 and seconds 9, in the order of the INSERT.
                int column = 3;
                // One adapter has one address in the history, whichever tool named it.
                adapter.bind(column++, runpak_address(a["address"].get<std::string>()));
                for (const char *field : {"psid", "running", "stored", "outcome"})
                    adapter.bind(column++, a[field].get<std::string>());
                adapter.bind(column++, a.contains("reason") ? a["reason"].get<std::string>() : "");
                // Older runpak-activate tells no time.
                adapter.bind(column, a.contains("seconds")
                                         ? std::optional(a["seconds"].get<double>())
                                         : std::nullopt);
                if (!adapter.run())
                    return false;
            }
        }
        return true;
    }

  private:
    // One row of burns to be. The empty optionals keep "not told" apart from an empty digest or a
    // time of 0 seconds.
    struct Burn {
        std::string address, psid, from, to, result;
        std::optional<std::string> sha256; // of the image burnt; nullopt: not told
        std::optional<double> seconds;     // how long it ran; nullopt: not told
    };

    // The burns of an outcome: the adapters it names with their results, or
    // else the burns its plan asked for, each with the server's outcome.
    // What runpak's own lines of the run tell of a burn (its record and its
    // duration) fills what the plan does not know, and gives the image's
    // digest and the time: runpak read the digest from the file it handed
    // the flash tool, after the burn.
    std::vector<Burn> burns_of(const std::string &host, const ServerOutcome &o) const {
        std::vector<Burn> burns;
        auto plan = planned_.find(host);
        // Finds the planned device by the exact text of its address; null when the server has no
        // readable plan or the plan does not name the adapter.
        auto planned = [&](const std::string &address) -> const FleetDevice * {
            if (plan != planned_.end())
                for (const FleetDevice &d : plan->second)
                    if (d.address == address)
                        return &d;
            return nullptr;
        };
        // Results per adapter win over the plan. Without them, a plan of three devices of which
        // two burn gives two entries, both with the server's outcome; any outcome other than burnt
        // or failed gives none.
        if (!o.adapters.empty()) {
            for (const AdapterResult &a : o.adapters) {
                const FleetDevice *d = planned(a.address);
                burns.push_back({a.address,
                                 d ? d->psid : "",
                                 d ? d->installed : "",
                                 d ? d->available : "",
                                 a.result,
                                 {},
                                 {}});
            }
        } else if ((o.outcome == OUTCOME_BURNT || o.outcome == OUTCOME_FAILED) &&
                   plan != planned_.end()) {
            for (const FleetDevice &d : plan->second)
                if (action_burns(d.action))
                    burns.push_back(
                        {d.address, d.psid, d.installed, d.available, o.outcome, {}, {}});
        }
        const LoggedBurns logged = logged_burns(o.log);
        // The log only completes burns found above: a record for a device that is not among them
        // adds no entry.
        for (Burn &b : burns) {
            if (auto r = logged.records.find(b.address); r != logged.records.end()) {
                // Fills gaps only: a version the plan has told stays, even if the log names
                // another.
                auto fill = [](std::string &have, const std::string &told) {
                    if (have.empty())
                        have = told;
                };
                fill(b.psid, r->second.psid);
                fill(b.from, r->second.from);
                fill(b.to, r->second.to);
                // "-": runpak could not read the image after the burn.
                if (r->second.sha256 != "-")
                    b.sha256 = r->second.sha256;
            }
            if (auto t = logged.seconds.find(b.address); t != logged.seconds.end())
                b.seconds = t->second;
        }
        return burns;
    }

    // runpak's burn records and durations among a run's log lines, by device.
    struct LoggedBurns {
        // Keyed by the device as the log names it. If a run logs a device twice, the later line
        // replaces the earlier one.
        std::map<std::string, BurnRecord> records;
        std::map<std::string, double> seconds;
    };
    static LoggedBurns logged_burns(const std::vector<std::string> &log) {
        LoggedBurns found;
        for (const std::string &line : log) {
            if (std::optional<BurnRecord> r = read_burn_record(line))
                found.records[r->device] = *r;
            else if (auto d = read_burn_duration(line))
                found.seconds[d->first] = d->second;
        }
        return found;
    }

    // runpak-activate --json's object: adapters with address, psid,
    // running, stored, outcome (and reason and seconds), and the status.
    static bool activation_shape(const nlohmann::json &json, std::string *why) {
        // The order of the tests matters: on a const JSON object, operator[] may only be used with
        // a key that is there, so contains() comes first.
        if (!json.is_object() || !json.contains("adapters") || !json["adapters"].is_array()) {
            *why = "is not an object with a list of adapters";
            return false;
        }
        // The status may be missing, null or an integer; a fraction such as 1.5 is turned down.
        if (json.contains("status") && !json["status"].is_number_integer() &&
            !json["status"].is_null()) {
            *why = "has a status that is not a number";
            return false;
        }
        for (const auto &a : json["adapters"]) {
            bool ok = a.is_object();
            // Once ok is false, the short circuit keeps the remaining fields from being looked up
            // in something that is no object or lacks them.
            for (const char *field : {"address", "psid", "running", "stored", "outcome"})
                ok = ok && a.contains(field) && a[field].is_string();
            if (ok && a.contains("reason") && !a["reason"].is_string())
                ok = false;
            if (!ok) {
                *why = "has an adapter without address, psid, running, stored and outcome texts";
                return false;
            }
            if (a.contains("seconds") && !a["seconds"].is_number()) {
                *why = "has an adapter whose seconds are not a number";
                return false;
            }
        }
        return true;
    }

    // Whether the server's latest row in table has these contents: a plan,
    // outcome or activation file written again unchanged is no new event.
    bool unchanged(const char *table, const std::string &host, const std::string &sha256) {
        // A table's name cannot be a bound parameter, so it is joined into the text; callers pass
        // literals. The id decides between rows fetched at the same second. Only the latest row
        // counts: contents A, then B, then A again are three events.
        Statement latest = db_.prepare(std::string("SELECT sha256 FROM ") + table +
                                       " WHERE host = ? ORDER BY fetched DESC, id DESC LIMIT 1");
        latest.bind(1, host);
        // Without an earlier row step() gives none, so a server's first file counts as changed.
        return latest.step() && latest.text(0) == sha256;
    }

    // Rows the last statement added: none for a file imported before.
    int changes() const { return sqlite3_changes(db_.handle()); }
    // Valid only straight after an insert that added a row; callers take it once changes() is not
    // 0 and before they insert the dependent rows.
    long long last_id() const { return sqlite3_last_insert_rowid(db_.handle()); }

    HistoryDb &db_;
    std::string dir_;
    // The devices of each plan read in this run, by host; a host whose plan could not be read is
    // missing here.
    std::map<std::string, std::vector<FleetDevice>> planned_;
};

} // namespace

// Runs the whole import in one transaction. Returns 0 when all went in, and 2 on an error or when
// some file could not be used.
int run_record(const std::string &dir, const std::string &db_path) {
    std::string error;
    std::optional<std::map<std::string, unsigned>> servers = scan_servers(dir, &error);
    if (!servers) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(dir).c_str(), error.c_str());
        return 2;
    }
    std::unique_ptr<HistoryDb> db = HistoryDb::open(db_path, DbAccess::Write, &error);
    if (!db) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(db_path).c_str(),
                printable(error).c_str());
        return 2;
    }
    // Opened before the first insert and committed after the last step, so the rows of all steps
    // go in together.
    Transaction transaction(*db);
    Importer importer(*db, dir);
    // Plans before outcomes: an outcome's burns are its plan's.
    bool ok = transaction.ok() && importer.reports(*servers) && importer.plans() &&
              importer.outcomes() && importer.activations() &&
              record_config_readings(*db, dir, &importer.problems, &importer.added.config_readings);
    // The message has two sources: a failed step leaves its reason in the database handle, while a
    // failed commit fills error.
    if (!ok || !transaction.commit(&error)) {
        fprintf(stderr, "runpak-fleet: %s: nothing recorded: %s\n", printable(db_path).c_str(),
                printable(ok ? error : db->error()).c_str());
        return 2;
    }
    const Counts &n = importer.added;
    printf("recorded %d reports (%d adapters), %d plans, %d outcomes (%d burns), %d activation "
           "results, %d configuration readings\n",
           n.reports, n.observations, n.plans, n.outcomes, n.burns, n.activations,
           n.config_readings);
    // The commit is already done here: a problem with one file changes the exit status to 2, but
    // the rows of the others stay recorded.
    int result = 0;
    for (const std::string &problem : importer.problems) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());
        result = 2;
    }
    return result;
}
