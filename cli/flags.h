// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide bit set of options and run outcomes.
#pragma once

#include <cstdint>
#include <string>

// Option bits (low byte) are set while the command line is parsed; outcome
// bits are added during the run and never cleared.
inline constexpr int32_t FLAG_LIST = 0x0001;     // -c: installed firmware listing
inline constexpr int32_t FLAG_SILENT = 0x0002;   // -s: silent, every question answered yes
inline constexpr int32_t FLAG_FORCE = 0x0004;    // -F: with -s, flash up-to-date adapters too
inline constexpr int32_t FLAG_P = 0x0008;        // -p: only takes part in the exclusion rules
inline constexpr int32_t FLAG_YES = 0x0010;      // -y: every question answered yes
inline constexpr int32_t FLAG_DISCOVER = 0x0020; // -d: discovery report writer
inline constexpr int32_t FLAG_UPDATE = 0x0040;   // -u: report-driven update
inline constexpr int32_t FLAG_OPTION_MASK = 0x00ff;
inline constexpr int32_t FLAG_CANCELLED = 0x0100;    // operator quit at a question, or input ended
inline constexpr int32_t FLAG_FLASH_FAILED = 0x0200; // at least one burn failed
inline constexpr int32_t FLAG_FLASHED = 0x0400;      // at least one burn succeeded
inline constexpr int32_t FLAG_STOP = 0x0800; // operator answered "c": examine no further adapter
inline constexpr int32_t FLAG_NOTICE_LOGGED = 0x1000; // the burn duration notice has been logged

extern int32_t g_iFlag; // option and outcome bits; written by main, image choice, flash step
extern int32_t silent;  // 2 under -s and in the report-driven update, else 0

// Discovery report path: the default, or the word after -d/-u; set by the pre-parse.
extern std::string g_XMLDiscoveryReport;
extern const char *const g_XMLDiscoveryReportDefault; // "nicdiscovery.xml"

// Room of the report path; longer command-line words are rejected.
inline constexpr size_t REPORT_PATH_MAX = 4096;
