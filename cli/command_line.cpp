// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cli/console.h"
#include "cli/exit_cause.h"
#include "cli/flags.h"

// Turns the words of the command line into option bits in g_iFlag and a report name in
// g_XMLDiscoveryReport. verify_cmd_line_options has to run before parse_options, because it
// changes slash words in argv to the dash form that getopt understands and sets a first report
// name. parse_options then collects the bits and may replace that name with one glued to -u.
// check_exclusions reads the finished bits, so it comes last. long_option stands apart: it answers
// --help and --version and touches none of this state.
int32_t g_iFlag = 0;
// Stays 0 until -s sets it to 2, together with FLAG_SILENT.
int32_t silent = 0;
// Left as it is when the program is started without options or when the pre-parse rejects the
// words.
std::string g_XMLDiscoveryReport;
const char *const g_XMLDiscoveryReportDefault = "nicdiscovery.xml";

namespace {

const char *const kDisplayName = "Ferrowave";
const char *const kCopyright = "Copyright (c) 2026 The Ferrowave developers. All rights reserved.";

// Rewrites a slash switch in place into its dash form; only the given letters count.
void rewrite_slash(char *arg, const char *letters) {
    // Matches words of exactly two characters, so "/sF" and paths stay as they are. The test of
    // arg[1] must come before that of arg[2], which lies past the end of a lone "/"; it also keeps
    // strchr from matching the zero that ends letters.
    if (arg[0] == '/' && arg[1] != '\0' && arg[2] == '\0' && strchr(letters, arg[1]))
        arg[0] = '-';
}

// A dash anywhere in the word is enough here; which letters are valid is left to getopt. An empty
// word has no dash and is malformed.
bool malformed_option_word(const char *arg) {
    return !strchr(arg, '-') || strlen(arg) == 1;
}

} // namespace

// argc includes the program name, so up to three words get past the first check.
int verify_cmd_line_options(int argc, char **argv) {
    if (argc < 1 || argc > 4)
        return PREPARSE_MALFORMED;
    // Three words are accepted only in the -bootenable form, which stores nothing. "eth" may stand
    // anywhere in the first word, so "myeth1" passes as well as "eth0".
    if (argc == 4) {
        const char *what = argv[3];
        bool accepted = strstr(argv[1], "eth") && strcmp(argv[2], "-bootenable") == 0 &&
                        (strcmp(what, "rom") == 0 || strcmp(what, "iscsi") == 0 ||
                         strcmp(what, "disabled") == 0);
        return accepted ? PREPARSE_NOOP : PREPARSE_MALFORMED;
    }
    if (argc == 1)
        return PREPARSE_OK;
    if (argc == 2) {
        rewrite_slash(argv[1], "dusF");
        if (malformed_option_word(argv[1]))
            return PREPARSE_MALFORMED;
        // Set for any single option, whether or not it goes on to use a report.
        g_XMLDiscoveryReport = g_XMLDiscoveryReportDefault;
        return PREPARSE_OK;
    }
    // In a pair, F counts only as the second word. That word is also taken as the report name, so
    // "/s /F" becomes "-s -F" with the report name "-F".
    rewrite_slash(argv[1], "dus");
    rewrite_slash(argv[2], "F");
    if (malformed_option_word(argv[1]))
        return PREPARSE_MALFORMED;
    // The report path has a fixed room; a longer word is refused, not cut.
    if (strlen(argv[2]) >= REPORT_PATH_MAX)
        return PREPARSE_MALFORMED;
    g_XMLDiscoveryReport = argv[2];
    return PREPARSE_OK;
}

// Only a long option that is the sole word counts; with anything beside it the result is -1.
int long_option(int argc, char **argv) {
    if (argc != 2)
        return -1;
    if (strcmp(argv[1], "--help") == 0) {
        end_quietly_when_output_closes();
        help();
        return 0;
    }
    if (strcmp(argv[1], "--version") == 0) {
        end_quietly_when_output_closes();
        printf("runpak %s\n", RUNPAK_VERSION);
        return 0;
    }
    return -1;
}

void usage() {
    print_message("USAGE: runpak [ -s ] [ -s [ -F ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n");
    print_message("\t With no option, interactively upgrade firmware. \n");
    print_message("\t -s  Silently upgrade firmware.\n");
    print_message("\t -y  Assume default repsonse for all prompts.\n");
    print_message("\t -d  Generates NIC Discovery xml file for currently installed version.\n");
    print_message("\t -c  Display currently installed firmware information.\n");
    print_message("\t -h  Display this help menu.\n");
}

void help() {
    usage();
    print_message("\t -F  With -s: flash adapters whose firmware is already up to date too.\n");
    print_message("\t -u FILE  Flash what the discovery report FILE asks for, silently.\n");
    print_message("\t -p  Accepted; it has no effect of its own.\n");
    print_message("\t -i  Accepted and ignored.\n");
    print_message("\t --help     Display this help: the usage text, the other options "
                  "and the exit statuses.\n");
    print_message("\t --version  Display the version.\n");
    print_message("\n");
    print_message("Exit status:\n");
    print_message("\t 0  Done: the adapters asked for were flashed, listed or reported.\n");
    print_message("\t 1  Command line rejected or -h; no vendor adapter; with -s alone "
                  "nothing to upgrade;\n"
                  "\t    the event log, the catalog or the run lock not usable.\n");
    print_message("\t 2  A flash failed, no adapter could be queried, or the report could "
                  "not be read or written.\n");
    print_message("\t 3  The operator quit at a question, or standard input ended.\n");
}

void print_banner() {
    const std::string rule(98, '#');
    printf("\n%s\n", rule.c_str());
    printf("%s\n%s\n", kDisplayName, kCopyright);
    printf("%s\n\n", rule.c_str());
    // Flushed at once, so that the banner comes out ahead of later output that does not go through
    // this buffer.
    fflush(stdout);
}

// Bits are only ever added, and those set before a rejected option stay set.
int parse_options(int argc, char **argv) {
    int c;
    // Only u takes an argument. getopt returns '?' both for an unknown letter and for a -u that
    // ends the line without a name.
    while ((c = getopt(argc, argv, "hcsFipydu:")) != -1) {
        switch (c) {
        case 'h':
            end_quietly_when_output_closes();
            usage();
            note_exit_cause("the usage text was asked for (-h)");
            return 1;
        case 'c':
            g_iFlag |= FLAG_LIST;
            break;
        case 's':
            g_iFlag |= FLAG_SILENT;
            silent = 2;
            break;
        case 'F':
            g_iFlag |= FLAG_FORCE;
            break;
        case 'p':
            g_iFlag |= FLAG_P;
            break;
        case 'y':
            g_iFlag |= FLAG_YES;
            break;
        case 'd':
            g_iFlag |= FLAG_DISCOVER;
            break;
        case 'u':
            // The pre-parse took the report name from the second word; a name
            // glued to the option ("-uFILE", "-suFILE") is in this word
            // instead, and the second word is no report at all.
            g_iFlag |= FLAG_UPDATE;
            // When the name is a word of its own, getopt leaves optarg equal to argv[optind - 1]:
            // "-u in.xml" ends with optind 3 and optarg at argv[2]. For "-uFILE" optarg points
            // into the middle of that word, the two differ, and the name is taken from here.
            if (optind >= 1 && optarg != argv[optind - 1]) {
                if (strlen(optarg) >= REPORT_PATH_MAX) {
                    usage();
                    note_exit_cause("the report file name is too long");
                    return 1;
                }
                // This name did not go through the pre-parse, hence the length check of its own
                // above.
                g_XMLDiscoveryReport = optarg;
            }
            break;
        case 'i':
            // Accepted for compatibility; it has no effect.
            break;
        default:
            print_message(format("Unknown command line option: %c\n", c));
            usage();
            note_exit_cause(c == '?' ? "an unknown option, or -u without a report file"
                                     : "an unknown option");
            return 1;
        }
    }
    return -1;
}

// A rule is broken when its own option is set together with any bit of its forbidden mask. The
// first broken rule prints the usage text and ends the check.
bool check_exclusions() {
    struct Rule {
        int32_t given;
        int32_t forbidden;
    };
    // -c, -d and -u are checked only when they choose the mode.
    static const Rule always[] = {
        {FLAG_SILENT, 0x39}, {FLAG_FORCE, 0x79}, {FLAG_YES, 0x6d}, {FLAG_P, 0x67}};
    // Bits of g_iFlag outside the option mask play no part in the rules.
    int32_t options = g_iFlag & FLAG_OPTION_MASK;
    for (const Rule &r : always) {
        if ((options & r.given) && (options & r.forbidden)) {
            usage();
            return false;
        }
    }
    // Only one mode mask applies, chosen in the order -c, -d, -u. Without any of the three it
    // stays 0 and the test below cannot reject.
    int32_t mode_rule = 0;
    if (options & FLAG_LIST)
        mode_rule = 0x7e;
    else if (options & FLAG_DISCOVER)
        mode_rule = 0x5f;
    else if (options & FLAG_UPDATE)
        mode_rule = 0x3d;
    if (options & mode_rule) {
        usage();
        return false;
    }
    return true;
}
