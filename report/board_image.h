// Image names of "Calvera" boards, resolved through "./getmlnxinfo".
#pragma once

#include <string>

#include "inventory/nic_table.h"

// Replaces curnic's image file name by the one the tool names. Returns 0 when
// replaced, 1 when the tool found no image, otherwise get_mlnx_info's result.
int modify_imagename(nic_info *curnic, std::string *servername);

// Runs cmd through the shell, then reads the first line of dataFile into data
// (at most datasize - 1 characters), cut at the first delimiter after a
// non-blank. Returns 0, the command's status, or 2 when dataFile cannot be read.
int get_mlnx_info(const std::string &cmd, std::string &data, size_t datasize,
                  const std::string &dataFile, const char *delimiter);
