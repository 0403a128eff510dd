// SPDX-License-Identifier: GPL-2.0-or-later
// Image names of "Calvera" boards, resolved through "./getmlnxinfo".
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/nic_table.h"

// The image information tool, run by -u for board images.
inline constexpr const char *IMAGE_TOOL = "./getmlnxinfo";

// What marks an image name as the board's code name: -u asks IMAGE_TOOL
// for the image instead of burning the named file.
inline constexpr const char *BOARD_IMAGE_MARK = "Calvera";

// Whether -u resolves an entry's image name through IMAGE_TOOL.
bool resolved_by_board_image(std::string_view image);

// Replaces curnic's image file name by the one the tool names. Returns 0 when
// replaced (the name is absent when the answer has no image field), 1 when the
// tool found no image, 2 for an address that is not a plain "bb:dd.f" (never
// handed to the shell), otherwise get_mlnx_info's result.
int modify_imagename(nic_info *curnic, std::string *servername);

// Runs cmd through the shell, then reads the first line of dataFile into data
// (at most datasize - 1 characters), cut at the first delimiter after a
// non-blank. Returns 0, the command's status, or 2 when dataFile cannot be read.
int get_mlnx_info(const std::string &cmd, std::string &data, size_t datasize,
                  const std::string &dataFile, const char *delimiter);

// The first line of an answer file as get_mlnx_info keeps it: at most
// datasize - 1 characters, cut at the first delimiter after a non-blank.
// An empty file gives an empty text.
std::string first_answer_line(FILE *in, size_t datasize, const char *delimiter);

// The first word of line with whatever blanks precede it: line cut at the
// first delimiter character that follows a non-delimiter one.
std::string cut_after_first_word(const std::string &line, const char *delimiter);

// The fields of the tool's answer line "server#image": runs of "#" separate
// like one, leading ones are skipped, a third field and beyond are unused.
// A line feed ending the image name is dropped; an empty name is absent.
struct ImageAnswer {
    std::optional<std::string> server;
    std::optional<std::string> image;
};
ImageAnswer parse_image_answer(const std::string &answer);
