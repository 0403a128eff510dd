// SPDX-License-Identifier: GPL-2.0-or-later
// Image file names from the catalog or the image tool, kept inside nic_fw/.
#pragma once

#include <string>
#include <string_view>

// True when name may be opened below nic_fw/: not empty, not absolute, and
// no ".." component (subdirectories are fine). Both the catalog and the image
// tool's answer are files another hand may have written; a name that passes
// cannot reach a file outside the repository by its spelling alone.
bool image_name_in_repository(std::string_view name);

// "./nic_fw/" + name: the path the flash tool is handed.
std::string image_path(std::string_view name);
