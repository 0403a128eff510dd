// SPDX-License-Identifier: GPL-2.0-or-later
// What the catalog checker can say about a catalog: one table of finding
// codes, each with its severity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Info: nothing is wrong, but what runpak does is worth knowing; it does not
// change the status.
enum class Severity { info, warning, error };

// One code per kind of finding. A new kind is a new code here and a row in
// the table of findings.cpp.
enum class FindingCode {
    bad_venid,
    bad_devid,
    no_psid,
    no_subvenid,
    no_subdevid,
    rom_before_subdevid,
    fwfile_before_subdevid,
    no_rom,
    no_fwfile,
    image_missing,
    image_outside,
    image_not_listed,
    bad_version,
    parse_error,
    inherited,
    psid_after_subdevid,
    after_subdevid,
    duplicate,
    update_differs,
    fwfile_na,
    attribute_case,
    beyond_kept,
    board_image,
};

struct Finding {
    FindingCode code;
    long line = 0;       // line in the catalog the finding is about
    std::string message; // what happens and how to mend it, one or two sentences
};

// text in double quotes, as the findings' messages show catalog values;
// made printable (cli/console.h).
std::string in_quotes(std::string_view text);

// The short code as printed ("image-missing").
const char *finding_name(FindingCode code);
Severity finding_severity(FindingCode code);
// "error", "warning" or "info".
const char *severity_name(Severity severity);
