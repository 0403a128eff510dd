// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/history_db.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "cli/console.h"
#include "common/strict_modes.h"
#include "fleet/history_schema.h"

namespace {

// Each step moves the schema one version forward; a step is never changed
// once released, a new one is added instead.
const char *const SCHEMA_STEPS[] = {
    // 0 -> 1: reports with their devices, plans, outcomes and the burns.
    R"SQL(
CREATE TABLE reports (
  id INTEGER PRIMARY KEY,
  host TEXT NOT NULL,
  fetched TEXT NOT NULL,
  kind TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  UNIQUE (host, fetched, kind, sha256));
CREATE INDEX reports_by_time ON reports (fetched);
CREATE TABLE observations (
  report INTEGER NOT NULL REFERENCES reports (id),
  position INTEGER NOT NULL,
  address TEXT NOT NULL,
  device_id TEXT NOT NULL,
  product TEXT NOT NULL,
  psid TEXT NOT NULL,
  installed TEXT NOT NULL,
  available TEXT NOT NULL,
  action TEXT NOT NULL,
  PRIMARY KEY (report, position)) WITHOUT ROWID;
CREATE TABLE plans (
  id INTEGER PRIMARY KEY,
  host TEXT NOT NULL,
  fetched TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  UNIQUE (host, fetched, sha256));
CREATE TABLE plan_devices (
  plan INTEGER NOT NULL REFERENCES plans (id),
  position INTEGER NOT NULL,
  address TEXT NOT NULL,
  psid TEXT NOT NULL,
  installed TEXT NOT NULL,
  target TEXT NOT NULL,
  action TEXT NOT NULL,
  PRIMARY KEY (plan, position)) WITHOUT ROWID;
CREATE TABLE outcomes (
  id INTEGER PRIMARY KEY,
  host TEXT NOT NULL,
  fetched TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  outcome TEXT NOT NULL,
  status INTEGER,
  log TEXT NOT NULL,
  UNIQUE (host, fetched, sha256));
CREATE TABLE burns (
  outcome INTEGER NOT NULL REFERENCES outcomes (id),
  address TEXT NOT NULL,
  psid TEXT NOT NULL,
  from_version TEXT NOT NULL,
  to_version TEXT NOT NULL,
  result TEXT NOT NULL);
CREATE INDEX burns_by_outcome ON burns (outcome);
)SQL",
    // 1 -> 2: activation results, and the questions by server made quick.
    R"SQL(
CREATE TABLE activations (
  id INTEGER PRIMARY KEY,
  host TEXT NOT NULL,
  fetched TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  status INTEGER,
  UNIQUE (host, fetched, sha256));
CREATE TABLE activation_adapters (
  activation INTEGER NOT NULL REFERENCES activations (id),
  position INTEGER NOT NULL,
  address TEXT NOT NULL,
  psid TEXT NOT NULL,
  running TEXT NOT NULL,
  stored TEXT NOT NULL,
  outcome TEXT NOT NULL,
  reason TEXT NOT NULL,
  PRIMARY KEY (activation, position)) WITHOUT ROWID;
CREATE INDEX plans_by_host ON plans (host, fetched);
CREATE INDEX outcomes_by_host ON outcomes (host, fetched);
)SQL",
    // 2 -> 3: the image each burn wrote, and how long each burn and each
    // card's activation took (NULL where the files did not tell).
    R"SQL(
ALTER TABLE burns ADD COLUMN image_sha256 TEXT;
ALTER TABLE burns ADD COLUMN seconds REAL;
ALTER TABLE activation_adapters ADD COLUMN seconds REAL;
)SQL",
    // 3 -> 4: each adapter's configuration readings (HOST.config.json), one
    // each time it changed, with every key's values as mstconfig showed them.
    R"SQL(
CREATE TABLE config_readings (
  id INTEGER PRIMARY KEY,
  host TEXT NOT NULL,
  address TEXT NOT NULL,
  psid TEXT NOT NULL,
  device TEXT NOT NULL,
  error TEXT NOT NULL,
  fetched TEXT NOT NULL);
CREATE INDEX config_readings_by_adapter ON config_readings (host, address, fetched);
CREATE INDEX config_readings_by_time ON config_readings (fetched);
CREATE TABLE config_values (
  reading INTEGER NOT NULL REFERENCES config_readings (id),
  key TEXT NOT NULL,
  offered INTEGER NOT NULL,
  default_value TEXT NOT NULL,
  current_value TEXT NOT NULL,
  next_boot TEXT NOT NULL,
  PRIMARY KEY (reading, key)) WITHOUT ROWID;
)SQL",
};
static_assert(sizeof SCHEMA_STEPS / sizeof SCHEMA_STEPS[0] == FLEET_DB_VERSION);

// A writer that waits longer than this for another is told so and stops:
// a whole fleet's import takes seconds.
constexpr int BUSY_TIMEOUT_MS = 600000;

struct Closer {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};

int schema_version(sqlite3 *db) {
    Statement s(db, "PRAGMA user_version");
    return s.ok() && s.step() ? static_cast<int>(s.number(0)) : -1;
}

std::string newer_schema(int version) {
    return "schema version " + std::to_string(version) + " is newer than this " +
           "runpak-fleet's " + std::to_string(FLEET_DB_VERSION);
}

// As root, the database decides what record imports and what the questions
// answer: whoever can change it, the files SQLite keeps beside it, or a
// directory on the way, could make root record (and count compliant) what
// no server reported. *use: the name to open (the path that was judged).
bool root_may_use_db(const std::string &path, std::string *use, std::string *error) {
    const TrustedPath db = check_for_root(path);
    bool trusted = db.trusted;
    for (const char *beside : {"-wal", "-shm"})
        trusted = trusted && root_may_use(db.use + beside);
    if (!trusted) {
        *error = "not used as root: others than root may change it";
        return false;
    }
    *use = db.use;
    return true;
}

// Created here, not by SQLite, for its mode: the history names every
// server and what runs on it. SQLite gives its -wal and -shm files the
// database file's mode and owner.
bool create_db_file(const std::string &path, std::string *error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        if (errno == EEXIST)
            return true;
        *error = std::string("cannot create: ") + strerror(errno);
        return false;
    }
    int changed = fchmod(fd, 0640);
    close(fd);
    if (changed != 0) {
        *error = std::string("cannot set the mode: ") + strerror(errno);
        return false;
    }
    return true;
}

// path as a URI for SQLite, with a query: only unreserved characters and
// "/" stay as they are.
std::string file_uri(const std::string &path, const std::string &query) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            uri += static_cast<char>(c);
        else
            uri += format("%%%02X", c);
    }
    return uri + "?" + query;
}

bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A reader's way to the file. SQLite reads a WAL database through its -shm
// file, which a reader without write access cannot create, and on a
// read-only mount cannot create at all: record keeps it. Without a
// write-ahead log beside it nothing waits to be read but the file itself,
// and on a read-only mount nothing through this name can change it:
// immutable then spares SQLite the -shm file.
std::string reader_uri(const std::string &path) {
    struct statvfs fs {};
    const bool read_only_mount = statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
    return file_uri(path,
                    read_only_mount && !exists(path + "-wal") ? "mode=ro&immutable=1" : "mode=ro");
}

// SQLite's own defences against a file made by someone else: no triggers
// or views (runpak-fleet makes none), no functions with side effects called
// from the schema, and no writes that could corrupt the file on purpose.
bool defend(sqlite3 *db, std::string *error) {
    const std::pair<int, int> settings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    };
    for (const auto &[option, value] : settings)
        if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK) {
            *error = std::string("cannot set SQLite's defences: ") + sqlite3_errmsg(db);
            return false;
        }
    return true;
}

} // namespace

std::string default_db_path(const std::string &dir) {
    return dir + "/fleet.db";
}

std::unique_ptr<HistoryDb> HistoryDb::open(const std::string &path, DbAccess access,
                                           std::string *error) {
    std::string use = path;
    if (geteuid() == 0 && !root_may_use_db(path, &use, error))
        return nullptr;
    const bool write = access == DbAccess::Write;
    if (write && !create_db_file(use, error))
        return nullptr;
    if (!write && !exists(use)) {
        *error = "missing: runpak-fleet record makes it";
        return nullptr;
    }
    sqlite3 *raw = nullptr;
    const int rc =
        write ? sqlite3_open_v2(use.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                                nullptr)
              : sqlite3_open_v2(reader_uri(use).c_str(), &raw,
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW,
                                nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
        *error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return nullptr;
    }
    if (!defend(db.get(), error))
        return nullptr;
    sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);
    std::unique_ptr<HistoryDb> out(new HistoryDb(db.release()));
    // The version and the schema are read in one snapshot: another record
    // may upgrade the schema meanwhile. A failure below closes the
    // connection, which ends the snapshot.
    if (!out->exec("BEGIN", error))
        return nullptr;
    // A file that is no database, or one of a newer schema, is left as it is.
    int version = schema_version(out->db_);
    if (version < 0) {
        *error = out->error();
        // A database made before record kept its -shm file: what a reader
        // without write access needs is named.
        if (!write && !exists(use + "-shm"))
            *error += " (without write access it is read through " + use +
                      "-shm, which runpak-fleet record leaves beside it)";
        return nullptr;
    }
    if (version > FLEET_DB_VERSION) {
        *error = newer_schema(version);
        return nullptr;
    }
    if (std::optional<std::string> foreign = schema_difference(out->db_, SCHEMA_STEPS, version)) {
        *error = "not used: it " + *foreign;
        return nullptr;
    }
    if (!out->exec("COMMIT", error))
        return nullptr;
    if (write)
        return out->prepare_for_writing(error) ? std::move(out) : nullptr;
    if (version < FLEET_DB_VERSION) {
        *error = "schema version " + std::to_string(version) + " is older than this " +
                 "runpak-fleet's " + std::to_string(FLEET_DB_VERSION) +
                 ": runpak-fleet record brings it up to date";
        return nullptr;
    }
    return out;
}

bool HistoryDb::prepare_for_writing(std::string *error) {
    // Kept after the last connection closes, emptied: readers without
    // write access need them there.
    int persist = 1;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist) != SQLITE_OK) {
        *error = "cannot keep the write-ahead log: " + this->error();
        return false;
    }
    // In WAL mode "normal" keeps the database whole through any crash; a
    // power cut may take the last import back, which record adds again.
    // The cache holds a whole fleet's import without spilling mid-way.
    return set_wal(error) &&
           exec("PRAGMA journal_size_limit=0; PRAGMA synchronous=NORMAL; "
                "PRAGMA cache_size=-65536; PRAGMA foreign_keys=ON",
                error) &&
           upgrade(error);
}

bool HistoryDb::set_wal(std::string *error) {
    // Into WAL from the rollback journal takes the exclusive lock, and SQLite
    // answers "busy" at once rather than wait when that could deadlock (two
    // first imports into a new database): then it is tried again.
    for (int waited_ms = 0;; waited_ms += 20) {
        Statement mode(db_, "PRAGMA journal_mode=WAL");
        if (mode.step() && mode.text(0) == "wal")
            return true;
        if (sqlite3_errcode(db_) != SQLITE_BUSY && sqlite3_errcode(db_) != SQLITE_LOCKED) {
            *error = "cannot use the write-ahead log: " + this->error();
            return false;
        }
        if (waited_ms >= BUSY_TIMEOUT_MS) {
            *error = this->error();
            return false;
        }
        usleep(20000);
    }
}

HistoryDb::~HistoryDb() {
    sqlite3_close(db_);
}

std::string HistoryDb::error() const {
    return sqlite3_errmsg(db_);
}

bool HistoryDb::exec(const std::string &sql, std::string *error) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

Statement HistoryDb::prepare(const std::string &sql) {
    return Statement(db_, sql);
}

bool HistoryDb::upgrade(std::string *error) {
    for (;;) {
        int version = schema_version(db_);
        if (version < 0) {
            *error = "not a database: " + this->error();
            return false;
        }
        if (version > FLEET_DB_VERSION) {
            *error = newer_schema(version);
            return false;
        }
        if (version == FLEET_DB_VERSION)
            return true;
        Transaction step(*this);
        if (!step.ok()) {
            *error = "cannot begin the schema upgrade: " + this->error();
            return false;
        }
        // Another program may have moved it on while this one waited.
        if (schema_version(db_) != version)
            continue;
        if (!exec(SCHEMA_STEPS[version], error) ||
            !exec("PRAGMA user_version = " + std::to_string(version + 1), error) ||
            !step.commit(error)) {
            *error = "schema upgrade to version " + std::to_string(version + 1) + ": " + *error;
            return false;
        }
    }
}

Statement::Statement(sqlite3 *db, const std::string &sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK)
        stmt_ = nullptr;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement::Statement(Statement &&other) noexcept
    : db_(other.db_), stmt_(other.stmt_), done_(other.done_) {
    other.stmt_ = nullptr;
}

Statement &Statement::bind(int i, const std::string &text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bind(int i, long long number) {
    sqlite3_bind_int64(stmt_, i, number);
    return *this;
}

Statement &Statement::bind(int i, const std::optional<long long> &number) {
    if (number)
        sqlite3_bind_int64(stmt_, i, *number);
    else
        sqlite3_bind_null(stmt_, i);
    return *this;
}

Statement &Statement::bind(int i, const std::optional<double> &number) {
    if (number)
        sqlite3_bind_double(stmt_, i, *number);
    else
        sqlite3_bind_null(stmt_, i);
    return *this;
}

bool Statement::step() {
    if (!stmt_)
        return false;
    int rc = sqlite3_step(stmt_);
    done_ = rc == SQLITE_DONE;
    return rc == SQLITE_ROW;
}

bool Statement::run() {
    bool row = step();
    bool ok = !row && done_;
    reset();
    return ok;
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
    const unsigned char *t = sqlite3_column_text(stmt_, column);
    return t ? std::string(reinterpret_cast<const char *>(t),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
}

long long Statement::number(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(HistoryDb &db) : db_(db) {
    std::string ignored;
    begun_ = db_.exec("BEGIN IMMEDIATE", &ignored);
}

Transaction::~Transaction() {
    if (begun_ && !done_) {
        std::string ignored;
        static_cast<void>(db_.exec("ROLLBACK", &ignored));
    }
}

bool Transaction::commit(std::string *error) {
    if (!begun_ || !db_.exec("COMMIT", error))
        return false;
    done_ = true;
    return true;
}
