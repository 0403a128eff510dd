// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/event_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/console.h"
#include "cli/exit_cause.h"
#include "cli/held_output.h"

FILE *pmstflint_fout = nullptr;
unsigned log_mellanox_event_text = 1;

namespace {

bool g_log_failed = false; // a write to the log failed during this run

} // namespace

std::string ctime_text(time_t t) {
    char buf[64] = {};
    if (!ctime_r(&t, buf))
        return {};
    std::string stamp(buf);
    if (size_t nl = stamp.find('\n'); nl != std::string::npos)
        stamp.resize(nl);
    return stamp;
}

void log_mellanox_event(FILE *stream, const char *tag, std::string_view text) {
    HeldOutput *held = stream == pmstflint_fout ? held_output() : nullptr;
    // Kept for the closing line on standard error even when the log is lost.
    if (strcmp(tag, LOG_ERROR) == 0) {
        if (held)
            held->add(HeldOutput::Kind::logged_error, text);
        else
            note_logged_error(text);
    }
    if (log_mellanox_event_text == 0 || stream == nullptr)
        return;
    std::string line = std::string(tag) + " [" + ctime_text(time(nullptr)) + "] ";
    line.append(text);
    line.push_back('\n');
    if (held) {
        held->add(HeldOutput::Kind::log, line);
        return;
    }
    write_log_line(stream, line);
}

void write_log_line(FILE *stream, std::string_view line) {
    if (stream == nullptr)
        return;
    bool written = fwrite(line.data(), 1, line.size(), stream) == line.size();
    written = fflush(stream) == 0 && written;
    if (!written && !g_log_failed) {
        // Said once: the rest of the run's events are likely lost as well.
        int err = errno;
        g_log_failed = true;
        fflush(stdout);
        fprintf(stderr,
                "ERROR: could not write to the event log %s: %s; events of this run are "
                "missing from it\n",
                EVENT_LOG_NAME, strerror(err));
    }
}

bool event_log_failed() {
    return g_log_failed;
}

void open_event_log() {
    if (pmstflint_fout)
        return;
    // Not through a link planted as the log's name: root would append to
    // whatever file it points at. Without blocking, and only a regular
    // file: a FIFO in its place would hang the run in open or in a write.
    int fd =
        open(EVENT_LOG_NAME,
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    int err = errno;
    struct stat st {};
    // ENXIO: a FIFO nobody reads; one that somebody reads opens, but is no
    // log either.
    if ((fd < 0 && err == ENXIO) || (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))) {
        if (fd >= 0)
            close(fd);
        fflush(stdout);
        fprintf(stderr, "FWUPG_ERROR: %s is not a regular file, %s,%d\n", EVENT_LOG_NAME,
                source_name(__FILE__), __LINE__);
        exit(1);
    }
    pmstflint_fout = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!pmstflint_fout) {
        if (fd >= 0) {
            err = errno;
            close(fd);
        }
        fprintf(stderr, "FWUPG_ERROR: could not open %s (%d), %s,%d\n", EVENT_LOG_NAME, err,
                source_name(__FILE__), __LINE__);
        fflush(stdout);
        exit(1);
    }
}

void close_event_log() {
    if (pmstflint_fout)
        fclose(pmstflint_fout);
    pmstflint_fout = nullptr;
    log_mellanox_event_text = 1;
    g_log_failed = false;
}

void event_logging_on() {
    log_mellanox_event_text = 1;
}
void event_logging_off() {
    log_mellanox_event_text = 0;
}
