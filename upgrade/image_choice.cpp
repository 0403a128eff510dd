// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/image_choice.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/flags.h"
#include "common/subprocess.h"
#include "inventory/catalog.h"
#include "inventory/nic_table.h"
#include "upgrade/version.h"

namespace {

// Decides whether one adapter gets its firmware flashed and leaves the decision in the record's
// flags and in g_iFlag. select_firmware hands the record index to is_FW_needed, which fills the
// shared ver_buf, compares versions and picks the default answer. nfwu_yesno then asks the
// question, and answer_code turns the typed line into a code that travels back up to the switch in
// select_firmware. Options in g_iFlag can answer in place of the operator, so they have to be set
// before the call.
bool one_of(const std::string &answer, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (answer == w)
            return true;
    return false;
}

} // namespace

void fw_version_message(std::string &vers_string) {
    vers_string = "Would you like to flash the firmware?\n";
}

int answer_code(const std::string &line, int def_ans) {
    std::string answer = line;
    // At most one line feed comes off: "y\n\n" becomes "y\n", which matches no word and counts as
    // no.
    if (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    if (answer.empty())
        return def_ans;
    if (one_of(answer, {"y", "yes", "Y", "Yes", "YES"}))
        return ANSWER_YES;
    if (one_of(answer, {"q", "Q", "Quit", "QUIT", "quit"}))
        return ANSWER_QUIT;
    if (one_of(answer, {"c", "C"}))
        return ANSWER_THIS_AND_STOP;
    // Text outside the table is a no whatever def_ans is, so "yEs" declines even where an empty
    // line would accept.
    return ANSWER_NO;
}

int nfwu_yesno(const std::string &prompt, int def_ans, const char *yorn) {
    // -s (with or without -F) and -y answer for the operator.
    if (g_iFlag & (FLAG_SILENT | FLAG_YES))
        return ANSWER_YES;

    std::string question = prompt + " y/n/q (" + yorn + "):";
    print_message(question);
    // The operator must see the question before we block on the answer.
    fflush(stdout);

    // The whole line is consumed, however long, so that the tail of an
    // overlong line cannot answer the next question.
    std::string line;
    // A failed read returns before the log call, so an unanswered question leaves no log entry.
    if (!read_line(stdin, line)) {
        print_message("Unknown input problem!\nQuit...\n");
        return ANSWER_QUIT;
    }
    log_event(LOG_INFO, question + " " + line + "\n");
    return answer_code(line, def_ans);
}

int is_FW_needed(unsigned uNicIdx) {
    const nic_info &nic = g_ninfo[uNicIdx];
    const std::string bus = text_or_empty(nic.pbus_info);

    std::string question;
    fw_version_message(question);

    std::vector<int64_t> keys;
    build_version_table(uNicIdx, ver_buf, keys);
    // Sorting reorders the rows of ver_buf, so a row number no longer matches the catalog index
    // used for uFwROMmaj and its companions.
    sort_fw(uNicIdx, ver_buf, keys);

    // The newer check walks the catalog order, not the sorted rows.
    const size_t n = ver_buf.size();
    const VersionTriple installed{nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel};
    bool newer = false;
    // n is the row count of ver_buf but also bounds the index into the record's arrays, so the
    // table may not hold more rows than the record has entries.
    for (size_t k = 0; k < n; k++) {
        const VersionTriple entry{nic.uFwROMmaj[k], nic.uFwROMmin[k], nic.uFwROMrel[k]};
        if (version_newer(entry, installed)) {
            print_message(format("Repository has New firmware version for interface %s"
                                 ".................Please flash the newer version\n",
                                 bus.c_str()));
            newer = true;
            // One newer entry settles the question, and stopping here prints the message once even
            // if several are newer.
            break;
        }
    }

    print_message(format("\nCurrent Firmware Version is %s on %s \n",
                         version_text(installed.major, installed.minor, installed.release).c_str(),
                         bus.c_str()));
    if (n > 0) {
        // No line end: the first entry continues the header line.
        print_message("Repository has these firmware versions............");
        for (size_t i = 0; i < n; i++)
            print_message(format("[%zu] Image Version  %s\n", i + 1, ver_buf[i].c_str()));
    }

    if (newer)
        return nfwu_yesno(question, ANSWER_YES, "y");

    log_event(LOG_WARNING, "*** WARNING *** - Installed firmware is the latest firmware\n");
    print_message("Repository doesn't have newer firmware version, Installed firmware version is "
                  "the latest one..........Please Quit the updation.\n");
    // -s alone passes over up-to-date adapters; -s -F flashes them again.
    if ((g_iFlag & FLAG_OPTION_MASK) == FLAG_SILENT) {
        // Returning here bypasses nfwu_yesno, which would answer yes because FLAG_SILENT is set.
        // fw_invalid stays 1 however many adapters come this way, while fw_invalid_count grows by
        // one for each.
        fw_invalid = 1;
        fw_invalid_count++;
        return ANSWER_NO;
    }
    return nfwu_yesno(question, ANSWER_NO, "n");
}

int select_firmware(unsigned uNicIdx) {
    nic_info &nic = g_ninfo[uNicIdx];
    if (!(nic.flags & NIC_USABLE))
        return 0;

    // The clamp keeps the index inside the image array: a negative count gives no passes, and one
    // above MAX_FW_ENTRIES stops at that limit.
    const int n = std::clamp(nic.fw_count, 0, MAX_FW_ENTRIES);
    for (int i = 0; i < n; i++)
        if (text_contains(nic.pxmlFwImage[i], "n/a"))
            log_event(LOG_WARNING,
                      format("Failed to get firmware image filename from %s\n", g_XMLFwFile));

    switch (is_FW_needed(uNicIdx)) {
    case ANSWER_YES:
        nic.flags |= NIC_SELECTED;
        break;
    case ANSWER_THIS_AND_STOP:
        nic.flags |= NIC_SELECTED;
        g_iFlag |= FLAG_STOP;
        break;
    case ANSWER_QUIT:
        // Assigning 0 drops NIC_USABLE as well, so a second call for this record returns at once.
        // The yes branches use |= to keep that bit.
        nic.flags = 0;
        g_iFlag |= FLAG_CANCELLED;
        break;
    default:
        nic.flags = 0;
        break;
    }
    return 0;
}
