// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/config_main.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "activate/adapter_choice.h"
#include "activate/interrupts.h"
#include "activate/program_run.h"
#include "activate/tool_paths.h"
#include "adapter_config/adapter_reading.h"
#include "adapter_config/config_apply.h"
#include "adapter_config/config_output.h"
#include "adapter_config/desired_state.h"
#include "cli/console.h"
#include "cli/event_log.h"
#include "common/run_lock.h"
#include "common/subprocess.h"
#include "common/usage_status.h"

namespace {

// Turns the command line into one of two runs, show or apply, and their results into an exit
// status. Both find the tools first and then read the adapters; show prints the readings, while
// apply matches each one with an entry of the desired state and hands it to apply_config. Only
// apply opens the event log, takes the run lock and watches for signals, in that order and before
// it touches an adapter. The status is worked out before anything is printed, because the JSON
// document contains it.
const char *const PROGRAM = "runpak-config";

const char *const USAGE = "Usage: runpak-config show [--json] [ADDRESS...]\n"
                          "       runpak-config apply FILE [--dry-run] [--json]\n";

const char *const HELP_REST =
    "show: the managed keys of every card (or those named), default, current and next boot.\n"
    "apply: sets the next-boot values FILE asks for where they differ, and checks them.\n"
    "ADDRESS: a function of a card (04:00.0, 0001:04:00.0).\n"
    "Exit status: 0 nothing to change, 1 set-up error (not root, mstconfig missing,\n"
    "run lock held, no such adapter, unreadable FILE), 2 an adapter failed, 3 a change\n"
    "waits for a reset or the run was interrupted; a command line that cannot be used\n"
    "ends with status 64.\n";

// file is filled only for apply and addresses only for show, where an empty list means every card.
struct Options {
    bool apply = false;
    bool json = false;
    bool dry_run = false;
    std::string file;
    std::vector<std::string> addresses;
};

// Writes to stderr, so standard output stays empty for a caller that expects JSON there.
int usage_error(const std::string &why) {
    fprintf(stderr, "%s: %s\n%s", PROGRAM, why.c_str(), USAGE);
    return EXIT_USAGE;
}

// Parses the command line into *options; returns -1 to go on, otherwise
// the exit status (help, version, usage error).
int parse_options(int argc, char **argv, Options *options) {
    // The values start at 1 and stay clear of getopt_long's own returns, -1 at the end of the
    // options and '?' for one it does not know.
    enum { DRY_RUN = 1, JSON, HELP, VERSION };
    static const option longs[] = {{"dry-run", no_argument, nullptr, DRY_RUN},
                                   {"json", no_argument, nullptr, JSON},
                                   {"help", no_argument, nullptr, HELP},
                                   {"version", no_argument, nullptr, VERSION},
                                   {nullptr, 0, nullptr, 0}};
    // Turns off getopt's own messages, since usage_error() prints one in the program's form.
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "", longs, nullptr)) != -1;) {
        switch (c) {
        case DRY_RUN:
            options->dry_run = true;
            break;
        case JSON:
            options->json = true;
            break;
        case HELP:
            fputs(USAGE, stdout);
            fputs(HELP_REST, stdout);
            return 0;
        case VERSION:
            printf("%s %s\n", PROGRAM, RUNPAK_VERSION);
            return 0;
        default:
            return usage_error(
                format("unknown option \"%s\"", printable(argv[optind - 1]).c_str()));
        }
    }
    // By default GNU getopt_long moves operands behind the options, so "apply FILE --dry-run" and
    // "apply --dry-run FILE" both leave FILE here.
    std::vector<std::string> operands(argv + optind, argv + argc);
    if (operands.empty())
        return usage_error("no command (show or apply)");
    const std::string command = operands[0];
    operands.erase(operands.begin());
    if (command == "show") {
        if (options->dry_run)
            return usage_error("--dry-run is for apply");
        // Only the form of each address is checked here, as a usage error. Whether a card has that
        // address is found out later by chosen_cards(), and a mismatch there ends with status 1.
        for (const std::string &text : operands)
            if (qualified_address(text).empty())
                return usage_error(format("\"%s\" is not a PCI address", printable(text).c_str()));
        options->addresses = operands;
        return -1;
    }
    if (command == "apply") {
        if (operands.size() != 1)
            return usage_error(operands.empty() ? "apply needs the FILE of the desired state"
                                                : "apply takes one FILE");
        options->apply = true;
        options->file = operands[0];
        return -1;
    }
    return usage_error(format("unknown command \"%s\"", printable(command).c_str()));
}

// The tools, or a set-up error's status (1) in *status.
bool find_tools(ConfigTools *tools, int *status) {
    // *status is written only on failure, and the first tool that cannot be used ends the search.
    std::string why;
    tools->mstconfig = usable_mstconfig(&why);
    if (tools->mstconfig.empty()) {
        *status = setup_error(PROGRAM, "cannot run mstconfig: " + why);
        return false;
    }
    tools->devlink = usable_devlink(&why);
    if (tools->devlink.empty()) {
        *status =
            setup_error(PROGRAM, "cannot run devlink, which reports the adapters' PSIDs: " + why);
        return false;
    }
    return true;
}

// Takes no run lock and does not wait for one, so it can run while an apply is under way and may
// then show values from the middle of it.
int show(const Options &options) {
    ConfigTools tools;
    int status = 1;
    if (!find_tools(&tools, &status))
        return status;
    const std::vector<std::string> cards = vendor_cards(!options.json);
    std::vector<std::string> chosen;
    if (options.addresses.empty())
        chosen = cards;
    else if (!chosen_cards(PROGRAM, options.addresses, cards, &chosen))
        return 1;
    const std::vector<AdapterReading> adapters = read_adapters(chosen, tools);
    // An adapter that could not be read does not stop the others from being shown; it only raises
    // the status to 2.
    status = show_status(adapters);
    if (options.json)
        fputs(config_json(adapters, status).c_str(), stdout);
    else if (adapters.empty())
        puts("No adapter of vendor 15b3 found.");
    else
        fputs(config_table(adapters).c_str(), stdout);
    // The interrupt argument is 0 because show never calls note_interrupts().
    return end_run(PROGRAM, status, 0, "adapter");
}

int apply(const Options &options, int argc, char **argv) {
    open_event_log();
    log_event(LOG_INFO,
              "Configuration run started: " + command_line_text(PROGRAM, argc, argv) + "\n");
    // The lock is held before the file and the adapters are read, so the plans rest on values that
    // no other holder of the lock is changing.
    if (!take_run_lock())
        return 1;
    std::string error;
    // A file that cannot be loaded ends the run before any tool is looked for or adapter read.
    const std::optional<DesiredState> state = load_desired_state(options.file, &error);
    if (!state)
        return setup_error(PROGRAM, printable(options.file) + ": " + error);
    ConfigTools tools;
    int status = 1;
    if (!find_tools(&tools, &status))
        return status;

    // Every adapter is read before any is changed; each is then changed in turn.
    note_interrupts();
    const std::vector<AdapterReading> adapters = read_adapters(vendor_cards(!options.json), tools);
    std::vector<ConfigResult> results;
    for (const AdapterReading &adapter : adapters) {
        // An adapter the desired state does not mention gives no result at all, neither in the
        // output nor in the status.
        const DesiredEntry *entry = desired_entry(*state, adapter.psid, adapter.device);
        if (!entry)
            continue;
        // After a signal the loop keeps going, so that each remaining adapter with an entry still
        // gets a result. Its outcome keeps the default, unknown, which is logged as a warning.
        if (int signal = interrupt_noted()) {
            ConfigResult skipped;
            skipped.address = adapter.address;
            skipped.psid = adapter.psid;
            skipped.reason = format("not looked at: signal %d arrived", signal);
            log_config_record(skipped);
            results.push_back(skipped);
            continue;
        }
        results.push_back(apply_config(adapter, *entry, tools, options.dry_run));
    }
    // Asked again because a signal may arrive while the last adapter is being handled. No adapter
    // is then marked as skipped, and this value alone makes apply_status() return 3 instead of 0.
    const int interrupt = interrupt_noted();
    if (interrupt)
        log_event(LOG_WARNING, format("Signal %d arrived during the run; the adapter at hand was "
                                      "finished and checked, and no further adapter looked at\n",
                                      interrupt));
    status = apply_status(results, interrupt != 0);
    if (options.json)
        fputs(apply_json(results, status).c_str(), stdout);
    else if (results.empty())
        puts("No adapter of the desired state found.");
    else
        fputs(apply_table(results).c_str(), stdout);
    log_event(status == 0   ? LOG_INFO
              : status == 3 ? LOG_WARNING
                            : LOG_ERROR,
              format("Configuration run ended with status %d\n", status));
    release_run_lock();
    return end_run(PROGRAM, status, interrupt, "adapter");
}

} // namespace

int runpak_config_main(int argc, char **argv) {
    prepare_process_signals();
    Options options;
    // Parsing comes before the root check, so help, version and usage errors work for any user.
    // Status 0 also ends the program here; only -1 goes on.
    if (int status = parse_options(argc, argv, &options); status >= 0)
        return status;
    if (geteuid() != 0) {
        fprintf(stderr, "%s: must be run as root\n", PROGRAM);
        return 1;
    }
    return options.apply ? apply(options, argc, argv) : show(options);
}
