// SPDX-License-Identifier: GPL-2.0-or-later
// The append-only event log "mstflint.log" in the working directory.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

inline constexpr const char *LOG_INFO = "[INFO]     ";
inline constexpr const char *LOG_WARNING = "[WARNING]  ";
inline constexpr const char *LOG_ERROR = "[ERROR]    ";

inline constexpr const char *EVENT_LOG_NAME = "mstflint.log";

extern FILE *pmstflint_fout;             // the log stream, opened by the run mode
extern unsigned log_mellanox_event_text; // 0 turns the log writer off

// The local time t in ctime layout, without its line end; empty on failure.
std::string ctime_text(time_t t);

// Appends "TAG [time] text\n" to stream and flushes it. Does nothing when the
// switch is off or the stream is not open. While output is held (see
// cli/held_output.h), a line for the run's log goes there instead. The first write that fails is
// told on standard error, naming the log; event_log_failed() remembers it.
void log_mellanox_event(FILE *stream, const char *tag, std::string_view text);

// Writes one whole log line (tag, stamp, text and line feed) to stream and
// flushes it, with the failure handling of log_mellanox_event().
void write_log_line(FILE *stream, std::string_view line);

// Shorthand for logging to the run's log stream.
inline void log_event(const char *tag, std::string_view text) {
    log_mellanox_event(pmstflint_fout, tag, text);
}

// Opens the event log for appending. On failure writes the fatal message to
// standard error and ends the process with status 1.
void open_event_log();

// True once a write to the log failed during this run.
bool event_log_failed();

// Closes the log and forgets its failures (a new run starts afresh).
void close_event_log();

void event_logging_on();
void event_logging_off();
