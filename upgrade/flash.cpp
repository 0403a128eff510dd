// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/flash.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/exit_cause.h"
#include "cli/flags.h"
#include "common/flash_query.h"
#include "common/strict_modes.h"
#include "common/subprocess.h"
#include "integrity/image_check.h"
#include "inventory/nic_table.h"
#include "upgrade/burn_queue.h"
#include "upgrade/burn_record.h"
#include "upgrade/entry_choice.h"
#include "upgrade/image_path.h"
#include "upgrade/image_query.h"
#include "upgrade/version.h"

namespace {

// See burn_interrupt().
int g_burn_interrupt = 0;

// Upgrade run: the first catalog entry of the greatest version, provided it
// is the version the operator was shown last. -1 otherwise.
int chosen_entry(const nic_info &nic) {
    const std::optional<size_t> newest = newest_entry(catalog_versions(nic));
    if (!newest || ver_buf.empty())
        return -1;
    const size_t i = *newest;
    if (version_text(nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]) != ver_buf.back())
        return -1;
    return static_cast<int>(i);
}

std::vector<std::string> burn_arguments(const nic_info &nic, const std::string &path) {
    std::vector<std::string> argv{"mstflint"};
    if (silent == 2)
        argv.push_back("-s");
    for (const std::string &a : {std::string("-y"), std::string("-d"), text_or_empty(nic.pbus_info),
                                 std::string("-i"), path, std::string("b")})
        argv.push_back(a);
    return argv;
}

} // namespace

int burn_interrupt() {
    return g_burn_interrupt;
}

void reset_burn_interrupt() {
    g_burn_interrupt = 0;
}

std::string format_mac(const std::string &pStrTok) {
    // Keep the two characters of each pair; the separator between pairs is
    // dropped whatever it is. A short text yields what it has.
    static const size_t kept[] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
    std::string compact;
    for (size_t pos : kept)
        if (pos < pStrTok.size())
            compact.push_back(pStrTok[pos]);
    return compact;
}

void note_burn_interrupt(int sig, const std::string &address) {
    g_burn_interrupt = sig;
    log_event(LOG_WARNING,
              format("Signal %d arrived during the burn of %s; the burn was let finish and "
                     "no further adapter is examined\n",
                     sig, address.c_str()));
}

std::optional<BurnJob> prepare_burn(unsigned uNicIdx, int *result) {
    *result = 0;
    nic_info &nic = g_ninfo[uNicIdx];
    if (!(nic.flags & NIC_SELECTED))
        return std::nullopt;
    if (nic.fw_count <= 0) {
        print_message("Quitting......................as nothing found in repository\n");
        return std::nullopt;
    }

    int entry = 0;
    if (!read_discovery) {
        entry = chosen_entry(nic);
        if (entry < 0) {
            print_message("You have not entered the right Index for firmware version "
                          "....................\n");
            return std::nullopt;
        }
        if (uNicIdx < fw_number.size())
            fw_number[uNicIdx] = entry;
        if (!(g_iFlag & FLAG_NOTICE_LOGGED)) {
            g_iFlag |= FLAG_NOTICE_LOGGED;
            log_event(LOG_INFO,
                      "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n");
        }
        const std::string mac = text_or_empty(nic.pcurrent_mac);
        log_event(LOG_INFO, format("\nSelecting %s MAC: %-12s \n",
                                   text_or_empty(nic.pxmlName[entry]).c_str(), mac.c_str()));
        nic.pcurrent_mac = format_mac(mac);
    }

    *result = 1;
    const Text &image = nic.pxmlFwImage[entry];
    if (!image || image->empty()) {
        // Nothing to hand the tool: the catalog entry names no image file.
        g_iFlag |= FLAG_FLASH_FAILED;
        log_event(LOG_ERROR, format("No firmware image file name for interface %s\n",
                                    text_or_empty(nic.pbus_info).c_str()));
        return std::nullopt;
    }
    if (!image_name_in_repository(*image)) {
        // The catalog and the image tool's answer may come from another hand:
        // a name that climbs out of nic_fw/ is never handed to the tool.
        g_iFlag |= FLAG_FLASH_FAILED;
        log_event(LOG_ERROR, format("Refusing firmware image file name \"%s\" for interface %s: "
                                    "not a file inside nic_fw/\n",
                                    image->c_str(), text_or_empty(nic.pbus_info).c_str()));
        return std::nullopt;
    }
    // A tool or image another user can change is not burnt as root; those
    // that are trusted are used by the names that were judged.
    const TrustedPath tool = check_for_root(FLASH_TOOL);
    const TrustedPath path = check_for_root(image_path(*image));
    if (!tool.trusted || !path.trusted) {
        g_iFlag |= FLAG_FLASH_FAILED;
        return std::nullopt;
    }
    if (!image_may_be_burnt(*image, nic.pbus_info, path.use)) {
        g_iFlag |= FLAG_FLASH_FAILED;
        return std::nullopt;
    }
    // The image must be what the entry says: a board-image answer or a
    // mislabelled file would otherwise burn another version, or an image
    // for another board.
    const VersionTriple version{nic.uFwROMmaj[entry], nic.uFwROMmin[entry], nic.uFwROMrel[entry]};
    if (!image_matches(tool.use, path.use, text_or_empty(nic.pbus_info), version,
                       text_or_empty(nic.psid))) {
        g_iFlag |= FLAG_FLASH_FAILED;
        return std::nullopt;
    }

    *result = 0;
    BurnJob job;
    job.record = uNicIdx;
    job.address = text_or_empty(nic.pbus_info);
    job.entry = entry;
    job.program = tool.use;
    job.image_path = path.use;
    job.argv = burn_arguments(nic, path.use);
    job.card = nic.pcard;
    return job;
}

int record_burn_outcome(const BurnJob &job, const BurnEnd &end) {
    nic_info &nic = g_ninfo[job.record];
    record_burn(burn_record_of(job.record, job.entry, job.image_path, burn_succeeded(end.result),
                               end.seconds));
    if (burn_succeeded(end.result)) {
        g_iFlag |= FLAG_FLASHED;
        print_message(format("Firmware Flashed:\tSUCCESS  for interface %s\n\n",
                             text_or_empty(nic.pbus_info).c_str()));
        log_event(LOG_INFO,
                  format("MAC %-12s Upgrade SUCCESS\n", text_or_empty(nic.pcurrent_mac).c_str()));
        return 0;
    }

    g_iFlag |= FLAG_FLASH_FAILED;
    note_exit_cause("the burn of " + text_or_empty(nic.pbus_info) + " failed; see mstflint.log");
    // The tool is started from an argument list, so there is no command text
    // to show; the line after the message holds a single blank.
    const std::string fwupg_cmd;
    int search = 1;
    // The capture is bounded (its beginning and end); the file holds it only
    // for the search.
    const std::string capture = write_capture_file(end.capture);
    if (!capture.empty()) {
        search = do_command(format("grep -i \"PSID Mismatch\" %s > /dev/null", capture.c_str()));
        unlink(capture.c_str());
    }
    if (search == 0)
        log_event(LOG_ERROR, format("Fimware upgrade on this device is not supported\n %s\n",
                                    fwupg_cmd.c_str()));
    else
        log_event(LOG_ERROR, format("Upgrade failed\n %s\n", fwupg_cmd.c_str()));
    return search;
}

bool burn_succeeded(const ChildResult &r) {
    return r.started && r.signal == 0 && r.exit_code == 0;
}

namespace {

// The flash step of one record, through the same queue as every burn.
class OneRecord : public BurnSteps {
  public:
    explicit OneRecord(BurnJob job) : job_(std::move(job)) {}
    Considered consider(size_t) override {
        Considered c;
        c.burn = true;
        c.card = job_.card;
        return c;
    }
    std::optional<BurnJob> start(size_t, bool) override { return job_; }
    void record(size_t, const BurnJob &job, const BurnEnd &end) override {
        result_ = record_burn_outcome(job, end);
    }
    int result_ = 0;

  private:
    BurnJob job_;
};

} // namespace

int do_update_firmware(unsigned uNicIdx) {
    int result = 0;
    std::optional<BurnJob> job = prepare_burn(uNicIdx, &result);
    if (!job)
        return result;
    OneRecord one(std::move(*job));
    run_burn_queue(1, one, BurnQueueOptions{});
    return one.result_;
}
