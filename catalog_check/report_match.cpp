// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/report_match.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <libxml/xmlerror.h>

#include "cli/console.h"
#include "report/board_image.h"
#include "report/report_reader.h"
#include "upgrade/entry_choice.h"
#include "upgrade/version.h"

namespace {

// Closest entries shown for a device without a match.
constexpr size_t kMaxClosest = 10;

std::string entry_words(const CatalogModel &m, int k) {
    const CatalogEntry &e = m.entries[static_cast<size_t>(k)];
    return "line " + std::to_string(m.elements[e.element].line) + " (" +
           std::string(e.rom ? *e.rom : "no version") + ", " +
           std::string(e.fwFile ? *e.fwFile : "no image") + ")";
}

// The result runs parallel to id.entries: position i holds the version of entry id.entries[i].
// match_report depends on this when it turns a chosen position back into an entry, so no entry may
// be skipped here, not even one without a version.
std::vector<VersionTriple> versions_of(const CatalogModel &m, const CatalogIdentity &id) {
    // As the inventory turns each entry's "rom" into its triple.
    std::vector<VersionTriple> versions;
    for (int k : id.entries) {
        VersionTriple v;
        const PooledText &rom = m.entries[static_cast<size_t>(k)].rom;
        parseversions(std::string(rom ? *rom : ""), &v.major, &v.minor, &v.release);
        versions.push_back(v);
    }
    return versions;
}

// What sets a catalog text apart from the device's.
std::string differs(const char *part, std::string_view catalog, const std::string &device) {
    std::string why = std::string(part) + " differs: " + in_quotes(catalog) + " in the catalog, " +
                      in_quotes(device) + " on the device";
    // Callers pass two texts that are not equal, since equal ones would get this note as well. The
    // catalog text is a view without a terminating zero, hence the copy for strcasecmp.
    if (strcasecmp(std::string(catalog).c_str(), device.c_str()) == 0)
        why += " (only in case; runpak compares exactly)";
    return why;
}

// The IDs are four upper-case hex digits, so 0x1a2b becomes "1A2B". The psid is empty when the
// report reader left no firmware ID for the device.
struct Device {
    std::string ven, dev, psid;
};

// Entries that nearly answer to the device: one identity part differs, or
// an element whose IDs are written so that no adapter matches them.
std::vector<std::string> closest(const CatalogModel &m, const Device &d) {
    std::vector<std::string> found;
    // First pass: identities that share exactly two of the three parts with the device. One that
    // shares fewer is passed over, so each line names a single difference.
    for (const CatalogIdentity &id : m.identities) {
        std::string why;
        if (id.venid == d.ven && id.devid == d.dev)
            why = differs("PSID", id.psid, d.psid);
        else if (id.venid == d.ven && id.psid == d.psid)
            why = differs("device ID", id.devid, d.dev);
        else if (id.devid == d.dev && id.psid == d.psid)
            why = differs("vendor ID", id.venid, d.ven);
        else
            continue;
        // The identity is shown by the line of its first entry, which requires that id.entries is
        // not empty.
        found.push_back(
            "line " +
            std::to_string(m.elements[m.entries[static_cast<size_t>(id.entries[0])].element].line) +
            " " + id.label() + ": " + why);
    }
    // Second pass: elements that reached their subdevice ID but produced no entry. Those with an
    // entry number are left out here.
    for (const CatalogElement &e : m.elements) {
        if (!e.has_subdevid || e.entry >= 0)
            continue;
        const ElementTexts t = element_texts(m, e);
        if (!t.venid || !t.devid || !t.psid)
            continue;
        // Compares without regard to case, so that IDs written as "1a2b" are still recognised as
        // the device's "1A2B".
        auto same = [](std::string_view a, const std::string &b) {
            return strcasecmp(std::string(a).c_str(), b.c_str()) == 0;
        };
        if (!same(*t.venid, d.ven) || !same(*t.devid, d.dev) || !same(*t.psid, d.psid))
            continue;
        // Only the first part that is not exactly equal is named. With "1a2b" and "00ff" in the
        // catalog against "1A2B" and "00FF", the message speaks of the vendor ID alone.
        std::string why = *t.venid != d.ven   ? differs("vendor ID", *t.venid, d.ven)
                          : *t.devid != d.dev ? differs("device ID", *t.devid, d.dev)
                                              : differs("PSID", *t.psid, d.psid);
        std::string line = "line " + std::to_string(e.line) + " ";
        line.append(*t.venid).append("-").append(*t.devid).append("-").append(*t.psid);
        found.push_back(line + ": " + why);
    }
    return found;
}

// Takes the first name that is present and not empty: bus address, then interface name, then the
// position in the report. d counts from 0, so the first device without a name is "#1".
std::string device_name(int d, const nic_info &R) {
    if (R.pbus_info && !R.pbus_info->empty())
        return *R.pbus_info;
    if (R.pinterfacename && !R.pinterfacename->empty())
        return *R.pinterfacename;
    // Appended rather than concatenated: GCC 12 at -O3 warns falsely about
    // "#" + std::string (GCC bug 105329).
    std::string name = "#";
    name += std::to_string(d + 1);
    return name;
}

} // namespace

// Everything for out is gathered in text and written in one go at the end, so a report that cannot
// be read leaves out untouched. The devices themselves arrive through the globals g_ninfo and
// firmware_id, which load_discovery_report fills.
int match_report(const std::string &report_path, const CatalogModel &m, FILE *out) {
    std::string text;
    // Opened only to learn whether the file can be read: errno then gives the reason, and a later
    // failure can be reported as a malformed report instead.
    FILE *probe = fopen(report_path.c_str(), "r");
    if (!probe) {
        fprintf(stderr, "runpak-catalog: cannot read %s: %s\n", report_path.c_str(),
                strerror(errno));
        return 3;
    }
    fclose(probe);
    int deviceCnt = 0;
    // Keeps libxml2's own messages off the terminal while the report is parsed; the line printed
    // below stands in for them. The handler is global to the library, so it is taken out again
    // right after the load, before the result is looked at.
    xmlSetStructuredErrorFunc(nullptr, [](void *, xmlErrorPtr) {});
    int rc = load_discovery_report(report_path, &deviceCnt);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (rc != 0) {
        fprintf(stderr, "runpak-catalog: cannot read %s: not a well-formed discovery report\n",
                report_path.c_str());
        return 3;
    }
    if (m.parse_error)
        text += "catalog " + m.path + ": parse error at line " +
                std::to_string(m.parse_error->line) + "; runpak ignores every entry after it\n";
    // Maps an identity key to a position in m.identities. It is built once, so each device costs
    // one lookup and not a walk through the catalog.
    const std::unordered_map<std::string, int> index = identity_index(m);
    int unmatched = 0;
    // Bounded by both the count and the table, since d indexes g_ninfo directly.
    for (int d = 0; d < deviceCnt && static_cast<size_t>(d) < g_ninfo.size(); d++) {
        const nic_info &R = g_ninfo[static_cast<size_t>(d)];
        Device dev{format("%04X", static_cast<unsigned>(R.ven_id)),
                   format("%04X", static_cast<unsigned>(R.dev_id)),
                   static_cast<size_t>(d) < firmware_id.size() ? firmware_id[static_cast<size_t>(d)]
                                                               : std::string()};
        text += "device " + device_name(d, R) + ": " + dev.ven + "-" + dev.dev + "-" + dev.psid +
                ", installed " + version_text(R.uCurROMmaj, R.uCurROMmin, R.uCurROMrel) + "\n";
        // The lookup takes the numeric IDs from the report; the hex texts in dev serve the output
        // and the search for close entries.
        auto found = index.find(identity_key(R.ven_id, R.dev_id, dev.psid));
        const int idx = found == index.end() ? -1 : found->second;
        if (idx < 0) {
            unmatched++;
            text += "  no matching entry: runpak finds no image for it\n";
            std::vector<std::string> near = closest(m, dev);
            if (near.empty())
                text += "  no entry comes close (no other entry has two of vendor ID, device ID "
                        "and PSID in common with it)\n";
            // With 13 close entries, ten are printed and the line after them says "and 3 more".
            for (size_t i = 0; i < near.size() && i < kMaxClosest; i++)
                text += "  closest: " + near[i] + "\n";
            if (near.size() > kMaxClosest)
                text += "  and " + std::to_string(near.size() - kMaxClosest) + " more\n";
            continue;
        }
        const CatalogIdentity &id = m.identities[static_cast<size_t>(idx)];
        for (int k : id.entries)
            text += "  entry " + entry_words(m, k) + "\n";
        if (id.dropped > 0)
            text += "  and " + std::to_string(id.dropped) +
                    " more entries that runpak ignores (it keeps " +
                    std::to_string(MAX_FW_ENTRIES) + ")\n";
        // Both choices below return a position in versions, which is turned into an entry through
        // id.entries[position].
        std::vector<VersionTriple> versions = versions_of(m, id);
        if (std::optional<size_t> g = newest_entry(versions))
            text += "  upgrade run would burn " + entry_words(m, id.entries[*g]) + "\n";
        const std::string &wanted = text_or_empty(R.pversion);
        std::optional<size_t> u = entry_for_report_version(versions, wanted);
        std::string named =
            wanted.empty() ? std::string("names no version") : "names version " + in_quotes(wanted);
        // The report's selection is tested before the version: a device that is not selected burns
        // nothing, even if u found an entry.
        if (!(R.flags & NIC_SELECTED))
            text += "  report-driven update burns nothing: the report's action is no burn\n";
        else if (u) {
            const int k = id.entries[*u];
            text +=
                "  report-driven update (report " + named + ") burns " + entry_words(m, k) + "\n";
            const PooledText &image = m.entries[static_cast<size_t>(k)].fwFile;
            if (image && resolved_by_board_image(*image))
                text += "  the image of line " +
                        std::to_string(m.elements[m.entries[static_cast<size_t>(k)].element].line) +
                        " is resolved on the server: " + IMAGE_TOOL +
                        " names it for the board, and its own version is what is burnt\n";
        } else
            text += "  report-driven update (report " + named +
                    ") burns nothing: no entry has that version\n";
    }
    // Every device that is not counted as unmatched counts as matched: 5 devices with 2 unmatched
    // print 3 with an entry.
    text += std::to_string(deviceCnt) + " devices, " + std::to_string(deviceCnt - unmatched) +
            " with a matching entry, " + std::to_string(unmatched) + " without\n";
    // fwrite may only fill the stream's buffer, so the flush is what brings out an error such as a
    // full disk. Failed output returns 3, like a report that cannot be read.
    if (fwrite(text.data(), 1, text.size(), out) != text.size() || fflush(out) != 0)
        return 3;
    return unmatched > 0 ? 1 : 0;
}
