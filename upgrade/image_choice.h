// SPDX-License-Identifier: GPL-2.0-or-later
// Image choice: shows versions, asks the operator, marks the record selected.
#pragma once

#include <string>

// Answer codes.
inline constexpr int ANSWER_YES = 0;
inline constexpr int ANSWER_NO = 1;
inline constexpr int ANSWER_QUIT = 2;
inline constexpr int ANSWER_THIS_AND_STOP = 3;

// Examines record uNicIdx and records the decision in its flags and g_iFlag.
// Always returns 0.
int select_firmware(unsigned uNicIdx);

// Prints the installed and available versions, asks or decides; returns an
// answer code.
int is_FW_needed(unsigned uNicIdx);

// Asks prompt with the default yorn shown; returns an answer code (def_ans for
// an empty line, ANSWER_QUIT at end of input). -s and -y answer yes unasked.
int nfwu_yesno(const std::string &prompt, int def_ans, const char *yorn);

// The answer code of one answer line as read (its line feed, if any,
// included): def_ans when the line is empty, otherwise the fixed answer table.
// Case matters and no blank is trimmed.
int answer_code(const std::string &line, int def_ans);

// Writes the question text into vers_string.
void fw_version_message(std::string &vers_string);
