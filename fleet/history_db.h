// SPDX-License-Identifier: GPL-2.0-or-later
// The fleet's history on the controller: one SQLite database (fleet.db)
// that runpak-fleet record adds to and the questions read. Its schema
// carries its version (PRAGMA user_version); an older database is brought
// up to date when record opens it, one transaction per version.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The schema version this program writes.
inline constexpr int FLEET_DB_VERSION = 4;

class Statement;

// What a command does with the database: record writes it, the questions
// only read it.
enum class DbAccess { Read, Write };

class HistoryDb {
  public:
    // Opens the database at path. Either way: as root it must be root's
    // alone, with its -wal and -shm files and every directory on the way
    // (common/strict_modes.h), and its schema must hold exactly the tables
    // and indexes that runpak-fleet's own schema steps make for its version;
    // triggers and views are switched off and the schema is not trusted to
    // call functions with side effects (SQLite's defensive settings).
    // Write creates it with mode 0640 when it does not exist, sets WAL with
    // its -wal and -shm files kept after the last connection (so that a
    // reader without write access can open it), a busy timeout (two writers
    // wait for each other), and upgrades an older schema. Read opens it
    // read-only, never creates it and needs the current schema; on a
    // read-only mount, with no write-ahead log beside it, it is opened as
    // immutable. nullptr with *error when the file cannot be used.
    static std::unique_ptr<HistoryDb> open(const std::string &path, DbAccess access,
                                           std::string *error);
    ~HistoryDb();
    HistoryDb(const HistoryDb &) = delete;
    HistoryDb &operator=(const HistoryDb &) = delete;

    // Runs statements without results; false with *error.
    bool exec(const std::string &sql, std::string *error);
    // A prepared statement; its ok() is false (and error() says why) when
    // the text does not compile.
    Statement prepare(const std::string &sql);
    // The last error of the connection.
    std::string error() const;
    sqlite3 *handle() const { return db_; }

  private:
    explicit HistoryDb(sqlite3 *db) : db_(db) {}
    bool upgrade(std::string *error);
    bool set_wal(std::string *error);
    bool prepare_for_writing(std::string *error);
    sqlite3 *db_;
};

class Statement {
  public:
    Statement(sqlite3 *db, const std::string &sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement &operator=(Statement &&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    // Binds parameter i (from 1): a text, a number, or NULL for nullopt.
    Statement &bind(int i, const std::string &text);
    Statement &bind(int i, long long number);
    Statement &bind(int i, const std::optional<long long> &number);
    Statement &bind(int i, const std::optional<double> &number);
    // Runs it: true while a row is there; done() tells the end from an error.
    bool step();
    bool done() const { return done_; }
    // Runs a statement without result rows to its end and resets it for the
    // next binding; false on error.
    bool run();
    void reset();
    std::string text(int column) const;
    long long number(int column) const;
    double real(int column) const;
    bool is_null(int column) const;

  private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
    bool done_ = false;
};

// One transaction: BEGIN IMMEDIATE at once (the write lock, waited for),
// ROLLBACK unless commit() succeeded.
class Transaction {
  public:
    explicit Transaction(HistoryDb &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool ok() const { return begun_; }
    bool commit(std::string *error);

  private:
    HistoryDb &db_;
    bool begun_ = false, done_ = false;
};

// The default database: fleet.db in the reports directory.
std::string default_db_path(const std::string &dir);
