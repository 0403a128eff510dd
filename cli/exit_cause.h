// SPDX-License-Identifier: GPL-2.0-or-later
// Why a run ends with a status other than 0, told in one line on standard
// error at its end: the console may be silent (-s, -d, -u) and the caller
// (a deployment tool) must learn the cause without reading the event log.
#pragma once

#include <string>
#include <string_view>

// Remembers the cause of the run's status; the first one noted is told.
void note_exit_cause(const std::string &cause);

// Makes cause the one told, in place of any noted before: for a failure
// that itself changed the status (an output lost at the end of the run).
void set_exit_cause(const std::string &cause);

// Remembers the text of an [ERROR] line of the event log, told when no
// cause was noted; the first one is kept.
void note_logged_error(std::string_view text);

// The line told for status: "runpak: exit status N: CAUSE" and a line feed,
// CAUSE the noted cause, else the first logged error, else a pointer to the
// event log; made printable and one line. Empty for status 0.
std::string exit_cause_line(int status);

// Writes exit_cause_line(status) on standard error (nothing for 0).
void tell_exit_cause(int status);

// Tells this cause (in place of any noted before) and ends the process with
// status: fatal set-up failures.
[[noreturn]] void exit_with_cause(int status, const std::string &cause);

// Forgets the causes (a new run starts afresh).
void reset_exit_cause();
