// SPDX-License-Identifier: GPL-2.0-or-later
// The flash tool's own reading of an image file before it is burnt:
// "mstflint -i IMAGE q" prints the image's "FW Version" and "PSID" as the
// device query does.
#pragma once

#include <string>

#include "upgrade/version.h"

// Whether the image at path (as handed to the flash tool) holds version
// `version` for boards of PSID `psid`, as the flash tool reads it. When it
// does not, or the tool cannot tell, logs an "[ERROR]    " line naming the
// adapter at address, the image and what differs, says the same through the
// console gate, and returns false.
// The tool is run as `tool`, the name judged for root.
bool image_matches(const std::string &tool, const std::string &path, const std::string &address,
                   const VersionTriple &version, const std::string &psid);
