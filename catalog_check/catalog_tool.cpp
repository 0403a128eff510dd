// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/catalog_tool.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog_check/catalog_model.h"
#include "catalog_check/check_output.h"
#include "catalog_check/report_match.h"
#include "common/usage_status.h"
#include "inventory/catalog.h"

#ifndef RUNPAK_VERSION
// Stands in when the build defines no version; --version prints it.
#define RUNPAK_VERSION "unknown"
#endif

namespace {

// Bad command line, like an unreadable catalog: nothing was checked.
constexpr int kNotChecked = 3;

// Goes to stdout for --help and to stderr after a usage error. The default path and the exit
// statuses are spelled out here by hand, so a change to either in the code needs one here.
const char *const kUsage =
    "Usage: runpak-catalog check [--json] [CATALOG]\n"
    "       runpak-catalog match REPORT [CATALOG]\n"
    "       runpak-catalog --help | --version\n"
    "\n"
    "  check   judge the catalog (default nic_fw/NICFWData.xml) as runpak reads it:\n"
    "          one line per element, its findings, and a count; --json for one JSON\n"
    "          document. Exit status 0 clean, 1 warnings, 2 errors, 3 not readable.\n"
    "  match   for each device of a discovery report (runpak -d), the catalog\n"
    "          entries that match it and the one each run burns, or the closest\n"
    "          entries and what differs. Exit status 0 all matched, 1 a device\n"
    "          without entry, 3 report or catalog not readable.\n"
    "  A command line that cannot be used ends with status 64.\n";

// Callers return its result directly, so a bad command line ends before any catalog is read. The
// text may come from a temporary string, which lives until this call returns.
int usage_error(const char *why) {
    fprintf(stderr, "runpak-catalog: %s\n%s", why, kUsage);
    return EXIT_USAGE;
}

// Options may stand before or after the path. A lone "-" is taken as a path, as only longer
// arguments that begin with a dash count as options.
int check(const std::vector<std::string> &args) {
    bool json = false;
    std::string path = g_XMLFwFile;
    int paths = 0;
    for (const std::string &a : args) {
        if (a == "--json")
            json = true;
        else if (a.size() > 1 && a[0] == '-')
            return usage_error(("unknown option " + a).c_str());
        else if (++paths > 1)
            return usage_error("check takes one catalog");
        else
            path = a;
    }
    // Left to the end of the process: a large catalog's findings, one text
    // each, would take a while to free one by one.
    static CatalogModel *kept = nullptr;
    kept = new CatalogModel(check_catalog(path));
    const CatalogModel &model = *kept;
    // Only the text form ends here. With --json the answer is still a document on stdout, holding
    // the reason, and check_status() below gives the 3.
    if (!model.readable && !json) {
        write_check_text(model, stderr);
        return kNotChecked;
    }
    // A failed write gives 3 whatever the findings were, so a cut-off answer never ends with the
    // status of a clean catalog.
    if (!(json ? write_check_json(model, stdout) : write_check_text(model, stdout))) {
        fprintf(stderr, "runpak-catalog: cannot write the answer: %s\n", strerror(errno));
        return kNotChecked;
    }
    return check_status(model);
}

int match(const std::vector<std::string> &args) {
    // Options are refused before the arguments are counted, so "match --json" is told of the
    // unknown option and not of a missing report.
    for (const std::string &a : args)
        if (a.size() > 1 && a[0] == '-')
            return usage_error(("unknown option " + a).c_str());
    if (args.empty() || args.size() > 2)
        return usage_error("match takes a report and, optionally, a catalog");
    CatalogModel model = check_catalog(args.size() > 1 ? args[1] : std::string(g_XMLFwFile));
    if (!model.readable) {
        write_check_text(model, stderr);
        return kNotChecked;
    }
    return match_report(args[0], model, stdout);
}

} // namespace

int runpak_catalog_main(int argc, char **argv) {
    // Skips the program name; with an argc of 0 there is none, and the range is empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty())
        return usage_error("no command given");
    // A copy, because the erase below moves the next argument into args[0].
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "--help" || command == "-h") {
        fputs(kUsage, stdout);
        // Output to stdout may be buffered, so a full disk or closed pipe may show only at the
        // flush.
        return fflush(stdout) == 0 ? 0 : kNotChecked;
    }
    if (command == "--version") {
        printf("runpak-catalog %s\n", RUNPAK_VERSION);
        return fflush(stdout) == 0 ? 0 : kNotChecked;
    }
    if (command == "check")
        return check(args);
    if (command == "match")
        return match(args);
    return usage_error(("unknown command " + command).c_str());
}
