// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/activate_main.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "activate/activation.h"
#include "activate/activation_output.h"
#include "activate/adapter_choice.h"
#include "activate/card_net.h"
#include "activate/interrupts.h"
#include "activate/program_run.h"
#include "activate/tool_paths.h"
#include "cli/console.h"
#include "cli/event_log.h"
#include "common/pci_address.h"
#include "common/pci_enum.h"
#include "common/run_lock.h"
#include "common/subprocess.h"
#include "common/sysfs.h"
#include "common/usage_status.h"
#include "inventory/nic_table.h"

extern "C" {
#include <pci/pci.h>
}

namespace {

// Runs the whole command: it parses the options, insists on root, takes the run lock, finds the
// tools, picks the cards and activates them one after another. The parsed options and tool paths
// are handed unchanged to activate_card for each card, and its results gather in one vector from
// which both the exit status and the output are made. Parsing comes first so that help and usage
// errors need neither root nor the lock and leave nothing in the event log. Every set-up check
// that can end the run comes before the first card is touched.
constexpr int MAX_WAIT_SECONDS = 3600;
const char *const PROGRAM = "runpak-activate";

const char *const USAGE =
    "Usage: runpak-activate [--allow-reset | --allow-reset-all] [--dry-run] [--json]\n"
    "                       [--wait SECONDS] [ADDRESS...]\n";

const char *const HELP_REST =
    "ADDRESS: a function of a card (04:00.0, 0001:04:00.0); none: every card.\n"
    "Exit status: 0 nothing pending, 1 set-up error (not root, devlink missing,\n"
    "run lock held, no such adapter), 2 an activation failed or left a card\n"
    "unhealthy, 3 firmware or configuration waits for a reboot, or the run was\n"
    "interrupted; a command line that cannot be used ends with status 64.\n";

struct Options {
    ActivationOptions activation;
    bool json = false;
    std::vector<std::string> addresses;
};

// Returns the status instead of exiting, so a caller can pass it straight up. The message goes to
// standard error, which leaves standard output free for the table or JSON.
int usage_error(const std::string &why) {
    fprintf(stderr, "runpak-activate: %s\n%s", why.c_str(), USAGE);
    return EXIT_USAGE;
}

// Each address is a PCI address; returns the usage status after a message
// when one is not, -1 otherwise.
int check_addresses(const std::vector<std::string> &given) {
    // Stops at the first bad address and checks its form only; whether such an adapter exists is
    // left to chosen_cards.
    for (const std::string &text : given)
        if (qualified_address(text).empty())
            return usage_error(format("\"%s\" is not a PCI address", printable(text).c_str()));
    return -1;
}

// Parses the command line into *options; returns -1 to go on, otherwise
// the exit status (help, version, usage error).
int parse_options(int argc, char **argv, Options *options) {
    // Values start at 1 and stay far below '?' (63), which getopt_long returns for an option it
    // cannot accept, so no case collides with it or with the final -1.
    enum { ALLOW_RESET = 1, ALLOW_RESET_ALL, DRY_RUN, JSON, WAIT, HELP, VERSION };
    static const option longs[] = {{"allow-reset", no_argument, nullptr, ALLOW_RESET},
                                   {"allow-reset-all", no_argument, nullptr, ALLOW_RESET_ALL},
                                   {"dry-run", no_argument, nullptr, DRY_RUN},
                                   {"json", no_argument, nullptr, JSON},
                                   {"wait", required_argument, nullptr, WAIT},
                                   {"help", no_argument, nullptr, HELP},
                                   {"version", no_argument, nullptr, VERSION},
                                   {nullptr, 0, nullptr, 0}};
    // Silences getopt's own message, so that usage_error prints the only one.
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "", longs, nullptr)) != -1;) {
        switch (c) {
        case ALLOW_RESET:
            options->activation.allow_reset = true;
            break;
        case ALLOW_RESET_ALL:
            // Both flags are needed: allow_reset_all only lifts the guarded connection check,
            // while allow_reset is what permits a reset at all.
            options->activation.allow_reset = options->activation.allow_reset_all = true;
            break;
        case DRY_RUN:
            options->activation.dry_run = true;
            break;
        case JSON:
            options->json = true;
            break;
        case WAIT: {
            char *end = nullptr;
            // strtol sets errno on overflow but never clears it, so an older error would otherwise
            // reject a good number.
            errno = 0;
            long seconds = strtol(optarg, &end, 10);
            // "30s" fails because end stops at the "s", "" fails as empty, and 3601 is over the
            // limit while 3600 passes. The range check also makes the cast to int lossless.
            if (errno || !*optarg || *end || seconds < 0 || seconds > MAX_WAIT_SECONDS)
                return usage_error(format("--wait wants whole seconds from 0 to %d, not \"%s\"",
                                          MAX_WAIT_SECONDS, printable(optarg).c_str()));
            options->activation.wait_seconds = static_cast<int>(seconds);
            break;
        }
        case HELP:
            fputs(USAGE, stdout);
            fputs(HELP_REST, stdout);
            return 0;
        case VERSION:
            printf("runpak-activate %s\n", RUNPAK_VERSION);
            return 0;
        default:
            return usage_error(
                format("unknown option \"%s\"", printable(argv[optind - 1]).c_str()));
        }
    }
    for (int i = optind; i < argc; ++i)
        options->addresses.push_back(argv[i]);
    // Set after the loop, so the place of --json on the command line does not matter.
    options->activation.console = !options->json;
    return check_addresses(options->addresses);
}

} // namespace

int runpak_activate_main(int argc, char **argv) {
    prepare_process_signals();
    Options options;
    // Zero ends the run too, as help and version return it; only -1 goes on.
    if (int status = parse_options(argc, argv, &options); status >= 0)
        return status;
    if (geteuid() != 0) {
        fprintf(stderr, "runpak-activate: must be run as root\n");
        return 1;
    }
    open_event_log();
    log_event(LOG_INFO, "Activation run started: " + command_line_text(PROGRAM, argc, argv) + "\n");
    if (!take_run_lock())
        return 1;

    ActivationTools tools;
    std::string why;
    tools.devlink = usable_devlink(&why);
    if (tools.devlink.empty())
        return setup_error(PROGRAM, "cannot run devlink: " + why);
    // A missing mstfwreset is no set-up error: the reason is kept and reaches a card's result only
    // if devlink turns out unable to reset that card.
    if (options.activation.allow_reset) {
        tools.mstfwreset = usable_mstfwreset(&why);
        if (tools.mstfwreset.empty())
            tools.mstfwreset_missing = why;
    }
    // Without mstconfig a server activates its firmware as it always did,
    // and says once that it did not look at the configuration.
    tools.mstconfig = usable_mstconfig(&why);
    // Must follow the mstconfig lookup directly, since why is shared by all three lookups. It is
    // tested through the empty path, because why may still hold an earlier tool's reason.
    const std::string config_not_checked =
        tools.mstconfig.empty() ? "configuration not checked: " + why : "";
    if (!config_not_checked.empty()) {
        log_event(LOG_WARNING, config_not_checked + "\n");
        // With --json the same text travels inside the document instead.
        if (!options.json) {
            puts(config_not_checked.c_str());
            fflush(stdout);
        }
    }

    const std::vector<std::string> cards = vendor_cards(!options.json);
    std::vector<std::string> chosen;
    if (options.addresses.empty())
        chosen = cards;
    else if (!chosen_cards("runpak-activate", options.addresses, cards, &chosen))
        return 1;

    std::vector<AdapterResult> results;
    note_interrupts();
    for (const std::string &card : chosen) {
        // Asked between cards, so a card in progress is never abandoned. If signal 15 arrives
        // during the second of three cards, the second is finished and the third is recorded as
        // unknown.
        if (int signal = interrupt_noted()) {
            AdapterResult skipped;
            skipped.address = card;
            skipped.outcome = Outcome::unknown;
            skipped.reason = format("not looked at: signal %d arrived", signal);
            // activate_card logs its own record; a skipped card never gets there, so it is logged
            // here.
            log_activation_record(skipped);
            results.push_back(skipped);
            continue;
        }
        results.push_back(activate_card(card, options.activation, tools));
    }
    // Read once, so that the log line, the status and end_run agree even if a signal arrives
    // later.
    const int interrupt = interrupt_noted();
    if (interrupt)
        log_event(LOG_WARNING, format("Signal %d arrived during the run; the card at hand was "
                                      "finished and checked, and no further card looked at\n",
                                      interrupt));
    // Computed before any output because the JSON document carries it. An interrupt gives at least
    // 3 even when every card was finished, and a failed card still gives 2.
    const int status = activation_status(results, interrupt != 0);

    if (options.json) {
        fputs(outcome_json(results, config_not_checked, status).c_str(), stdout);
    } else if (results.empty()) {
        puts("No adapter of vendor 15b3 found.");
    } else {
        fputs(outcome_table(results).c_str(), stdout);
    }
    log_event(status == 0   ? LOG_INFO
              : status == 3 ? LOG_WARNING
                            : LOG_ERROR,
              format("Activation run ended with status %d\n", status));
    release_run_lock();
    return end_run(PROGRAM, status, interrupt, "card");
}
