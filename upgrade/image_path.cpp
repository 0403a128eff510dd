// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/image_path.h"

// Judges an image name by its spelling alone, one component at a time, and builds the path below
// nic_fw/ without judging again.
bool image_name_in_repository(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    size_t start = 0;
    // For "a/" the last pass has start == size() and sees an empty component.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string image_path(std::string_view name) {
    return std::string("./nic_fw/") + std::string(name);
}
