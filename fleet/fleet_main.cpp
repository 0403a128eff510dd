// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/fleet_main.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <libxml/xmlerror.h>

#include "common/atomic_file.h"
#include "common/usage_status.h"
#include "fleet/apply_list.h"
#include "fleet/baseline_plan.h"
#include "fleet/compliance.h"
#include "fleet/config_reading.h"
#include "fleet/durations.h"
#include "fleet/fleet_time.h"
#include "fleet/history.h"
#include "fleet/history_db.h"
#include "fleet/keep_results.h"
#include "fleet/outcome.h"
#include "fleet/page.h"
#include "fleet/plan.h"
#include "fleet/record.h"
#include "fleet/reports_dir.h"
#include "fleet/reports_lock.h"
#include "fleet/rollout_plans.h"
#include "fleet/summary.h"
#include "fleet/text_out.h"

#ifndef RUNPAK_VERSION
// Reads the command line, checks it and calls the run function of the command it names. fleet_main
// silences the XML parser, passes the first argument to dispatch as the command and flushes
// standard output at the end. A command cuts its arguments into options and operands with split,
// applies the options in the order given, so that the last of a repeated single-valued option
// wins, and then checks which of them go together. history, versions and durations share question,
// which also settles the database path. A command line that does not pass ends in usage_error
// before the command's work starts.
#define RUNPAK_VERSION "unknown"
#endif

namespace {

// Goes to standard output for --help and to standard error after a usage error. A new option has
// to be entered here as well as in its command's list of known names, and the status named in the
// last line has to agree with EXIT_USAGE.
const char *const USAGE =
    "usage: runpak-fleet plan [--apply LIST] REPORT OUT\n"
    "       runpak-fleet plan --baseline FILE --catalog FILE [--group G]... [--apply LIST] REPORT "
    "OUT\n"
    "       runpak-fleet summary [--keep-going] [--apply LIST] [--apply-host HOST=LIST]...\n"
    "                            REPORTS_DIR\n"
    "       runpak-fleet outcome REPORTS_DIR\n"
    "       runpak-fleet plans [--catalog FILE] [--apply LIST] [--apply-host HOST=LIST]...\n"
    "                          [--baseline FILE] [--config FILE|none] [--inventory FILE]\n"
    "                          [--db PATH] [--check]\n"
    "                          --host HOST... [--also HOST]... REPORTS_DIR\n"
    "       runpak-fleet lock --while PID REPORTS_DIR\n"
    "       runpak-fleet keep REPORTS_DIR < RESULTS_JSON\n"
    "       runpak-fleet page [--catalog FILE] [--db PATH] [--baseline FILE [--inventory FILE]]\n"
    "                         [--apply LIST] [--apply-host HOST=LIST]... [--stale-after DAYS]\n"
    "                         [-o OUT] [REPORTS_DIR]\n"
    "       runpak-fleet record [--db PATH] REPORTS_DIR\n"
    "       runpak-fleet history [--db PATH] [--host H] [--psid P] [--since TIME] [--json|--csv] "
    "[REPORTS_DIR]\n"
    "       runpak-fleet compliance --baseline FILE [--inventory FILE] [--db PATH] [--json|--csv] "
    "[REPORTS_DIR]\n"
    "       runpak-fleet versions [--db PATH] [--at TIME] [--json|--csv] [REPORTS_DIR]\n"
    "       runpak-fleet durations [--db PATH] [--psid P] [--json|--csv] [REPORTS_DIR]\n"
    "LIST is a comma list of upgrade, rewrite and downgrade (default: upgrade).\n"
    "OUT of plan and page may be - for standard output.\n"
    "TIME is UTC in ISO 8601: 2026-12-19, 2026-12-19T04:55:00Z.\n"
    "A command line that cannot be used ends with status 64.\n";

// Returns the exit status, so that a caller can report and leave in one statement. The message
// often quotes the command line as typed, so it goes through printable first.
int usage_error(const std::string &what) {
    fprintf(stderr, "runpak-fleet: %s\n%s", printable(what).c_str(), USAGE);
    return EXIT_USAGE;
}

// Options of one command: "--name VALUE" or "--name=VALUE", then operands.
struct Arguments {
    // In command line order with repeats kept, since --group, --host and --apply-host may come
    // more than once. A flag is stored with an empty value.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
};

// Goes through the arguments once from left to right, and options and operands may be mixed. Names
// in known need a value, names in flags take none. The first unknown option or missing value ends
// the pass with *error set.
std::optional<Arguments> split(const std::vector<std::string> &args,
                               const std::vector<std::string> &known, std::string *error,
                               const std::vector<std::string> &flags = {}) {
    Arguments out;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &arg = args[i];
        if (arg == "--") {
            // The "--" itself is dropped and the rest is taken unread, so "-- -x" gives the
            // operand "-x".
            out.operands.insert(out.operands.end(), args.begin() + static_cast<long>(i) + 1,
                                args.end());
            break;
        }
        // A lone "-" is an operand, which is how plan gets standard output as OUT. An empty
        // argument is one too.
        if (arg.size() < 2 || arg[0] != '-') {
            out.operands.push_back(arg);
            continue;
        }
        // A flag must match the whole argument: "--check=1" is not found here and is refused below
        // as an unknown option.
        if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            out.options.emplace_back(arg, "");
            continue;
        }
        std::string name = arg, value;
        bool has_value = false;
        // Only names with two dashes are cut at "=", so "-o=x" stays whole and is unknown. The cut
        // is at the first "=": "--apply-host=h1=upgrade" gives the value "h1=upgrade", which
        // policy_option cuts again.
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            *error = "unknown option " + arg;
            return std::nullopt;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = "option " + name + " needs a value";
                return std::nullopt;
            }
            // The next argument is the value whatever it looks like, even when it starts with a
            // dash. The index moves on so that the loop does not read it a second time.
            value = args[++i];
        }
        out.options.emplace_back(name, value);
    }
    return out;
}

std::optional<ApplyList> apply_list(const std::string &text, std::string *error) {
    std::optional<ApplyList> list = parse_apply_list(text);
    if (!list)
        *error = "bad list \"" + text + "\": give upgrade, rewrite, downgrade, comma-separated";
    return list;
}

// Has two forms: without a baseline run_plan works from the report and the list alone, with one
// run_baseline_plan gets the catalog and the groups too. Both take the report first and the file
// to write second.
int plan_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Arguments> a =
        split(args, {"--apply", "--baseline", "--catalog", "--group"}, &error);
    if (!a)
        return usage_error(error);
    ApplyList list = default_apply_list();
    BaselinePlanOptions baseline;
    for (const auto &[name, value] : a->options) {
        if (name == "--baseline") {
            baseline.baseline = value;
        } else if (name == "--catalog") {
            baseline.catalog = value;
        } else if (name == "--group") {
            baseline.groups.insert(value);
        } else {
            // Only --apply can arrive here, because split has refused names outside its list. A
            // later --apply replaces the whole list and does not add to it.
            std::optional<ApplyList> parsed = apply_list(value, &error);
            if (!parsed)
                return usage_error(error);
            list = *parsed;
        }
    }
    if (a->operands.size() != 2)
        return usage_error("plan takes a report and the file to write");
    // Unequal means that just one of the two was given. An option with an empty value, such as
    // "--catalog=", counts as not given.
    if (baseline.baseline.empty() != baseline.catalog.empty())
        return usage_error("plan --baseline and --catalog go together");
    if (baseline.baseline.empty() && !baseline.groups.empty())
        return usage_error("plan --group needs --baseline");
    if (baseline.baseline.empty())
        return run_plan(list, a->operands[0], a->operands[1]);
    baseline.list = list;
    return run_baseline_plan(baseline, a->operands[0], a->operands[1]);
}

// --apply LIST and --apply-host HOST=LIST into policy; false with *error.
bool policy_option(const std::string &name, const std::string &value, ApplyPolicy &policy,
                   std::string *error) {
    std::string host, list_text = value;
    if (name == "--apply-host") {
        size_t eq = value.find('=');
        // A "=" in first place would leave the host empty, and an empty host means the fleet's
        // list further down, so "=upgrade" must not pass.
        if (eq == std::string::npos || eq == 0) {
            *error = "--apply-host takes HOST=LIST, not \"" + value + "\"";
            return false;
        }
        // "h1=upgrade,rewrite" becomes the host "h1" and the list "upgrade,rewrite".
        host = value.substr(0, eq);
        list_text = value.substr(eq + 1);
    }
    std::optional<ApplyList> parsed = apply_list(list_text, error);
    if (!parsed)
        return false;
    // The fleet's list and the hosts' lists are kept apart, so the order of --apply and
    // --apply-host on the command line does not matter. For one host the last list wins.
    if (host.empty())
        policy.fleet = *parsed;
    else
        policy.hosts[host] = *parsed;
    return true;
}

int summary_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Arguments> a = split(args, {"--apply", "--apply-host"}, &error, {"--keep-going"});
    if (!a)
        return usage_error(error);
    ApplyPolicy policy;
    bool keep_going = false;
    // --keep-going is picked out first because policy_option would read it as --apply and try to
    // parse its empty value as a list.
    for (const auto &[name, value] : a->options) {
        if (name == "--keep-going")
            keep_going = true;
        else if (!policy_option(name, value, policy, &error))
            return usage_error(error);
    }
    if (a->operands.size() != 1)
        return usage_error("summary takes one reports directory");
    return run_summary(policy, a->operands[0], keep_going);
}

int plans_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Arguments> a = split(args,
                                       {"--apply", "--apply-host", "--host", "--also", "--catalog",
                                        "--baseline", "--config", "--inventory", "--db"},
                                       &error, {"--check"});
    if (!a)
        return usage_error(error);
    RolloutPlanOptions options;
    for (const auto &[name, value] : a->options) {
        if (name == "--check")
            options.check = true;
        else if (name == "--host")
            options.run.push_back(value);
        else if (name == "--also")
            options.also.push_back(value);
        else if (name == "--catalog")
            options.catalog = value;
        else if (name == "--baseline")
            options.baseline = value;
        else if (name == "--config")
            options.config = value;
        else if (name == "--inventory")
            options.inventory = value;
        else if (name == "--db")
            options.db = value;
        else if (!policy_option(name, value, options.policy, &error))
            return usage_error(error);
    }
    // The names from --host and --also are checked by the same rule, while options keeps them in
    // two lists for run_rollout_plans.
    std::vector<std::string> named = options.run;
    named.insert(named.end(), options.also.begin(), options.also.end());
    for (const std::string &host : named)
        if (!valid_host_name(host))
            return usage_error("--host \"" + host +
                               "\": a server name must not be empty, start "
                               "with a dot or hold \"/\" or \"=\"");
    if (a->operands.size() != 1)
        return usage_error("plans takes one reports directory");
    if (!options.baseline.empty() && options.catalog.empty())
        return usage_error("plans --baseline needs --catalog");
    // "none" counts as no configuration file here, the same as leaving --config out, so an
    // inventory with "--config none" and no baseline is refused.
    if (options.baseline.empty() && (options.config.empty() || options.config == "none") &&
        !options.inventory.empty())
        return usage_error("plans --inventory needs --baseline or --config FILE");
    options.dir = a->operands[0];
    return run_rollout_plans(options);
}

int lock_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Arguments> a = split(args, {"--while"}, &error);
    if (!a)
        return usage_error(error);
    // 0 stands for no --while. The loop refuses numbers up to 1, so 0 after it can only mean that
    // the option is missing.
    long holder = 0;
    for (const auto &[name, value] : a->options) {
        char *end = nullptr;
        // strtol stops at the first character it cannot use, so for "12x" end points at "x" and
        // the value is refused. An empty text needs its own test, because there end points at the
        // terminator as it does after a good number.
        holder = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || holder <= 1)
            return usage_error("--while takes a process ID, not \"" + value + "\"");
    }
    if (holder == 0 || a->operands.size() != 1)
        return usage_error("lock takes --while PID and one reports directory");
    return run_lock(a->operands[0], static_cast<pid_t>(holder));
}

// A command whose only operand is one reports directory: keep, outcome.
int directory_command(const std::string &name, const std::vector<std::string> &args,
                      int (*run)(const std::string &)) {
    std::string error;
    // With no known names, an argument that looks like an option is refused unless it follows
    // "--".
    std::optional<Arguments> a = split(args, {}, &error);
    if (!a)
        return usage_error(error);
    if (a->operands.size() != 1)
        return usage_error(name + " takes one reports directory");
    return run(a->operands[0]);
}

int page_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Arguments> a = split(args,
                                       {"--catalog", "-o", "--db", "--baseline", "--inventory",
                                        "--apply", "--apply-host", "--stale-after"},
                                       &error);
    if (!a)
        return usage_error(error);
    PageOptions options;
    for (const auto &[name, value] : a->options) {
        // The policy options go first because the assignment at the end of the loop stores a plain
        // text and takes whatever name is left as --catalog.
        if (name == "--apply" || name == "--apply-host") {
            if (!policy_option(name, value, options.policy, &error))
                return usage_error(error);
            continue;
        }
        if (name == "--stale-after") {
            // Whole days, at least one: a report of today is never stale.
            char *end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so a value left from
            // earlier would look like a failure.
            errno = 0;
            long days = strtol(value.c_str(), &end, 10);
            // The digit test refuses what strtol would accept in front of a number, a sign or
            // spaces: "+7" and " 7" fail here, "7d" fails on the rest. The upper limit also keeps
            // the cast to int within range.
            if (value.empty() || !isdigit(static_cast<unsigned char>(value[0])) || *end || errno ||
                days < 1 || days > 36500)
                return usage_error("page --stale-after takes a number of days from 1 to 36500");
            options.stale_after_days = static_cast<int>(days);
            continue;
        }
        (name == "-o"            ? options.out
         : name == "--db"        ? options.db
         : name == "--baseline"  ? options.baseline
         : name == "--inventory" ? options.inventory
                                 : options.catalog) = value;
    }
    // The directory may be left out only when --db names the database; with both, both are passed
    // on.
    if (a->operands.size() > 1 || (a->operands.empty() && options.db.empty()))
        return usage_error("page takes one reports directory, or --db PATH");
    if (!options.inventory.empty() && options.baseline.empty())
        return usage_error("page --inventory needs --baseline");
    if (!a->operands.empty())
        options.dir = a->operands[0];
    // Has to come after dir is set: the default output lies in the reports directory, so with --db
    // alone there is no place for it and -o is needed.
    if (options.out.empty() && options.dir.empty())
        return usage_error("page --db PATH needs -o OUT or a reports directory");
    // For the directory "reports" the page is written to "reports/fleet.html".
    if (options.out.empty())
        options.out = options.dir + "/fleet.html";
    return run_page(options);
}

int record_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Arguments> a = split(args, {"--db"}, &error);
    if (!a)
        return usage_error(error);
    if (a->operands.size() != 1)
        return usage_error("record takes one reports directory");
    // The directory gives the default and --db replaces it. The directory is still needed as the
    // first argument of run_record.
    std::string db = default_db_path(a->operands[0]);
    for (const auto &[name, value] : a->options)
        db = value;
    return run_record(a->operands[0], db);
}

// --json and --csv take no value; the other options do.
std::optional<Arguments> split_with_format(std::vector<std::string> args,
                                           const std::vector<std::string> &known,
                                           OutputFormat *format, std::string *error) {
    *format = OutputFormat::Table;
    // Takes the format flags out before split sees them, as split would refuse them as unknown.
    // The search ends at "--", so an operand called "--json" can still be given after it. With
    // both flags the last one wins.
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--")
            break;
        if (*it == "--json" || *it == "--csv") {
            *format = *it == "--json" ? OutputFormat::Json : OutputFormat::Csv;
            // erase returns the position of the next argument, so the loop must not step forward
            // here.
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    return split(args, known, error);
}

// A time option as the database stores times; nullopt (and *error) when
// the text is no time.
std::optional<std::string> time_option(const std::string &name, const std::string &value,
                                       std::string *error) {
    std::optional<time_t> t = parse_iso_utc(value);
    if (!t) {
        *error =
            name + " takes a UTC time in ISO 8601 (2026-12-19T04:55:00Z), not \"" + value + "\"";
        return std::nullopt;
    }
    // The time is parsed and written anew, so that a bare date and a full time reach the queries
    // in one form.
    return iso_utc(*t);
}

// A question to the history database: its options but --db, its output
// form and the database (--db PATH, or fleet.db of the one reports
// directory). nullopt with *error when the command line names no database.
struct Question {
    // Holds only the command's own options. question takes --db out, so the callers' loops need
    // not handle it.
    std::vector<std::pair<std::string, std::string>> options;
    OutputFormat format = OutputFormat::Table;
    std::string db;
};

std::optional<Question> question(const std::string &command, const std::vector<std::string> &args,
                                 std::vector<std::string> known, std::string *error) {
    // Callers list only their own options; --db is added here for them.
    known.push_back("--db");
    Question q;
    std::optional<Arguments> a = split_with_format(args, known, &q.format, error);
    if (!a)
        return std::nullopt;
    if (a->operands.size() > 1) {
        *error = command + " takes at most one reports directory";
        return std::nullopt;
    }
    // The default comes first and --db overwrites it below, so a --db wins over the directory
    // wherever it stands on the command line.
    if (!a->operands.empty())
        q.db = default_db_path(a->operands[0]);
    for (const auto &[name, value] : a->options)
        if (name == "--db")
            q.db = value;
        else
            q.options.emplace_back(name, value);
    if (q.db.empty()) {
        *error = command + " needs --db PATH or a reports directory";
        return std::nullopt;
    }
    return q;
}

int history_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Question> q = question("history", args, {"--host", "--psid", "--since"}, &error);
    if (!q)
        return usage_error(error);
    HistoryQuery query;
    // The last branch assigns and tests at once: a --since that is no time leaves since empty and
    // ends as a usage error.
    for (const auto &[name, value] : q->options) {
        if (name == "--host")
            query.host = value;
        else if (name == "--psid")
            query.psid = value;
        else if (!(query.since = time_option(name, value, &error)))
            return usage_error(error);
    }
    return run_history(q->db, query, q->format);
}

// Does its own checks instead of using question, because it needs the directory even when --db is
// given: the configuration readings may lie there.
int compliance_command(const std::vector<std::string> &args) {
    std::string error;
    ComplianceOptions options;
    std::optional<Arguments> a =
        split_with_format(args, {"--baseline", "--inventory", "--db"}, &options.format, &error);
    if (!a)
        return usage_error(error);
    // The conditional picks the field itself, not a copy, and the value is assigned to it.
    // --inventory is the name left over.
    for (const auto &[name, value] : a->options)
        (name == "--baseline" ? options.baseline
         : name == "--db"     ? options.db
                              : options.inventory) = value;
    if (options.baseline.empty())
        return usage_error("compliance needs --baseline FILE");
    if (a->operands.size() > 1 || (a->operands.empty() && options.db.empty()))
        return usage_error("compliance takes one reports directory or --db PATH");
    // With --db the directory holds only the configuration readings; without
    // it they lie beside the database.
    options.readings = readings_dir(a->operands.empty() ? "" : a->operands[0], options.db);
    // dir stays empty when --db is given, so the database comes from one place only.
    if (!a->operands.empty() && options.db.empty())
        options.dir = a->operands[0];
    return run_compliance(options);
}

int versions_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Question> q = question("versions", args, {"--at"}, &error);
    if (!q)
        return usage_error(error);
    std::optional<std::string> at;
    // --at is the only option that gets here. The assignment is tested in place, so at is empty
    // only when the option was not given.
    for (const auto &[name, value] : q->options)
        if (!(at = time_option(name, value, &error)))
            return usage_error(error);
    return run_versions(q->db, at, q->format);
}

int durations_command(const std::vector<std::string> &args) {
    std::string error;
    std::optional<Question> q = question("durations", args, {"--psid"}, &error);
    if (!q)
        return usage_error(error);
    std::optional<std::string> psid;
    for (const auto &[name, value] : q->options)
        psid = value;
    return run_durations(q->db, psid, q->format);
}

// Has the signature libxml2 expects of a generic error handler and drops the message.
void ignore_parser_message(void *, const char *, ...) {}

} // namespace

namespace {

// --help and --version count only as the first argument: "plan --help" goes to plan_command, where
// split refuses it as an unknown option. The result is the exit status, which fleet_main may still
// replace.
int dispatch(const std::string &command, const std::vector<std::string> &args) {
    if (command == "--help" || command == "-h") {
        printf("%s", USAGE);
        return 0;
    }
    if (command == "--version") {
        printf("runpak-fleet %s\n", RUNPAK_VERSION);
        return 0;
    }
    if (command == "plan")
        return plan_command(args);
    if (command == "summary")
        return summary_command(args);
    if (command == "outcome")
        return directory_command(command, args, run_outcome);
    if (command == "page")
        return page_command(args);
    if (command == "plans")
        return plans_command(args);
    if (command == "lock")
        return lock_command(args);
    if (command == "keep")
        return directory_command(command, args, run_keep);
    if (command == "record")
        return record_command(args);
    if (command == "history")
        return history_command(args);
    if (command == "compliance")
        return compliance_command(args);
    if (command == "versions")
        return versions_command(args);
    if (command == "durations")
        return durations_command(args);
    return usage_error("unknown command " + command);
}

} // namespace

int fleet_main(int argc, char **argv) {
    // A file-size limit fails the write, which is then reported, instead of
    // ending the program halfway.
    catch_file_size_signal();
    // The parser's own messages would go to standard error line by line;
    // the commands name the unreadable file and the reason once instead.
    xmlSetGenericErrorFunc(nullptr, ignore_parser_message);
    // libxml2 has a second channel for errors passed as a structure, so that one is silenced too.
    xmlSetStructuredErrorFunc(nullptr, [](void *, xmlErrorPtr) {});
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage_error("no command given");
    const std::string command = args[0];
    // From here on args holds only what follows the command's name, as split expects.
    args.erase(args.begin());
    // The status is held back until standard output has been flushed, since a command can succeed
    // and its text still be lost.
    int status = dispatch(command, args);
    // What the caller reads from standard output is part of the answer: a
    // lost table or plan list is an output that cannot be written.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        // Buffered text may fail only in the flush, and ferror remembers a write that failed
        // earlier. Either way 2 replaces the command's status, even a 0.
        fprintf(stderr, "runpak-fleet: cannot write to standard output: %s\n", strerror(errno));
        return 2;
    }
    return status;
}
