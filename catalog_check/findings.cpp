// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/findings.h"

#include <array>
#include <cstddef>
#include <string>

#include "cli/console.h"

namespace {

struct Kind {
    FindingCode code;
    const char *name;
    Severity severity;
};

// Errors: the entry cannot work, or it spoils another. Warnings: it works,
// though probably not as its author thinks. Infos: it works, in a way the
// catalog alone does not show.
constexpr std::array kKinds = {
    Kind{FindingCode::bad_venid, "bad-venid", Severity::error},
    Kind{FindingCode::bad_devid, "bad-devid", Severity::error},
    Kind{FindingCode::no_psid, "no-psid", Severity::error},
    Kind{FindingCode::no_subvenid, "no-subvenid", Severity::error},
    Kind{FindingCode::no_subdevid, "no-subdevid", Severity::error},
    Kind{FindingCode::rom_before_subdevid, "rom-before-subdevid", Severity::error},
    Kind{FindingCode::fwfile_before_subdevid, "fwfile-before-subdevid", Severity::error},
    Kind{FindingCode::no_rom, "no-rom", Severity::error},
    Kind{FindingCode::no_fwfile, "no-fwfile", Severity::error},
    Kind{FindingCode::image_missing, "image-missing", Severity::error},
    Kind{FindingCode::image_outside, "image-outside", Severity::error},
    Kind{FindingCode::image_not_listed, "image-not-in-sha256sums", Severity::error},
    Kind{FindingCode::bad_version, "bad-version", Severity::error},
    Kind{FindingCode::parse_error, "parse-error", Severity::error},
    Kind{FindingCode::inherited, "inherited", Severity::warning},
    Kind{FindingCode::psid_after_subdevid, "psid-after-subdevid", Severity::warning},
    Kind{FindingCode::after_subdevid, "after-subdevid", Severity::warning},
    Kind{FindingCode::duplicate, "duplicate", Severity::warning},
    Kind{FindingCode::update_differs, "update-differs", Severity::warning},
    Kind{FindingCode::fwfile_na, "fwfile-na", Severity::warning},
    Kind{FindingCode::attribute_case, "attribute-case", Severity::warning},
    Kind{FindingCode::beyond_kept, "beyond-kept", Severity::warning},
    Kind{FindingCode::board_image, "board-image", Severity::info},
};

// The table is in the order of the codes, so a code is its own index.
constexpr bool in_code_order() {
    for (size_t i = 0; i < kKinds.size(); i++)
        if (static_cast<size_t>(kKinds[i].code) != i)
            return false;
    return true;
}
static_assert(in_code_order() && kKinds.size() == static_cast<size_t>(FindingCode::board_image) + 1,
              "kKinds must list every FindingCode, in order");

const Kind &kind(FindingCode code) {
    return kKinds[static_cast<size_t>(code)];
}

} // namespace

std::string in_quotes(std::string_view text) {
    // Catalog and report values are outside input: no terminal escape, line
    // break or bidirectional control reaches the console as itself.
    return quoted(printable(std::string(text)));
}

const char *finding_name(FindingCode code) {
    return kind(code).name;
}

Severity finding_severity(FindingCode code) {
    return kind(code).severity;
}

const char *severity_name(Severity severity) {
    switch (severity) {
    case Severity::error:
        return "error";
    case Severity::warning:
        return "warning";
    case Severity::info:
        break;
    }
    return "info";
}
