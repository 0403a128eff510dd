// SPDX-License-Identifier: GPL-2.0-or-later
#include "runpak_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/exit_cause.h"
#include "cli/flags.h"
#include "common/atomic_file.h"
#include "common/run_lock.h"
#include "common/strict_modes.h"
#include "common/subprocess.h"
#include "inventory/nic_table.h"
#include "listing/listing.h"
#include "report/report_reader.h"
#include "report/report_writer.h"
#include "upgrade/flash.h"
#include "upgrade/upgrade_run.h"
#include "upgrade/version.h"

namespace {

// A standard descriptor left closed by the caller (runpak -c >&-) would be
// the next file opened, and the console would be written into the event
// log. /dev/null takes its place. False when even that cannot be done.
bool standard_descriptors_open() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd: the ones below are open by now.
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd < 0)
            return false;
        if (null_fd != fd) {
            bool moved = dup2(null_fd, fd) == fd;
            close(null_fd);
            if (!moved)
                return false;
        }
    }
    return true;
}

int run_mode() {
    if (g_iFlag & FLAG_LIST) {
        end_quietly_when_output_closes();
        return show_current();
    }
    if (g_iFlag & FLAG_DISCOVER)
        return discover_HW();
    if (g_iFlag & FLAG_UPDATE)
        return read_discovery_report();
    return fwupg();
}

// A run whose output or record was lost does not end as a success, and one
// that burnt says so above all: the adapters changed, whatever was lost.
int checked_outcome(int status) {
    const bool burnt = g_iFlag & (FLAG_FLASHED | FLAG_FLASH_FAILED);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        int err = errno;
        fprintf(stderr, "ERROR: could not write to standard output: %s\n", strerror(err));
        const std::string cause =
            std::string("could not write to standard output: ") + strerror(err);
        // The cause of a status it changes; else one beside the run's own.
        if (status == 0) {
            set_exit_cause(cause);
            status = burnt ? 2 : 1;
        } else {
            note_exit_cause(cause);
        }
    }
    // The log is the record of what was burnt; the message was given when
    // the write failed.
    if (event_log_failed() && burnt) {
        const std::string cause =
            std::string("could not write the event log ") + EVENT_LOG_NAME + " after a burn";
        if (status == 0)
            set_exit_cause(cause);
        else
            note_exit_cause(cause);
        if (status == 0 || status == 1)
            status = 2;
    }
    tell_exit_cause(status);
    return status;
}

} // namespace

void reset_run_state() {
    g_iFlag = 0;
    silent = 0;
    g_XMLDiscoveryReport.clear();
    g_ninfo.clear();
    g_nNics = 0;
    g_nMellanoxPorts = 0;
    g_nLeftOutPorts = 0;
    nic_count = 0;
    fw_number.clear();
    firmware_id.clear();
    sub_ven_id_new.clear();
    sub_dev_id_new.clear();
    fw_invalid = 0;
    fw_invalid_count = 0;
    read_discovery = 0;
    bus_info.clear();
    ver_buf.clear();
    g_nUnqueriedPorts = 0;
    reset_exit_cause();
    reset_burn_interrupt();
    reset_strict_modes();
    release_run_lock();
    close_event_log();
    // 0, not 1: glibc then also forgets where it was inside a word of bundled options.
    optind = 0;
}

int runpak_main(int argc, char **argv) {
    prepare_process_signals();
    catch_file_size_signal();
    reset_run_state();
    if (!standard_descriptors_open())
        return 1;
    if (int status = long_option(argc, argv); status >= 0)
        return checked_outcome(status);
    switch (verify_cmd_line_options(argc, argv)) {
    case PREPARSE_MALFORMED:
        usage();
        note_exit_cause("the command line is malformed (see the usage text)");
        return checked_outcome(1);
    case PREPARSE_NOOP:
        return 0;
    default:
        break;
    }
    if (int status = parse_options(argc, argv); status >= 0)
        return checked_outcome(status);
    print_banner();
    if (!check_exclusions()) {
        note_exit_cause("these options may not be used together (see the usage text)");
        return checked_outcome(1);
    }
    return checked_outcome(run_mode());
}
