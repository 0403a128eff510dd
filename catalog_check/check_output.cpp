// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/check_output.h"

#include <string>

#include "catalog_check/json_text.h"

namespace {

// The text, "" for an empty one, "-" for none. Appended in place: a large
// catalog's answer is hundreds of thousands of these.
void add_or_dash(std::string &to, const PooledText &text) {
    // An empty value and a missing one are different faults in a catalog, so they must look
    // different; either way the column is filled.
    if (!text)
        to += '-';
    else if ((*text).empty())
        to += "\"\"";
    else
        to += *text;
}

// "VENID-DEVID-PSID" as the element's subdevid found the parts.
void add_identity(std::string &to, const CatalogElement &e, const ElementTexts &t) {
    // Without subdevid no identity was looked up, so one dash stands for the whole. With it, each
    // missing part gets its own dash: 15B3, 1003 and no PSID give "15B3-1003--".
    if (!e.has_subdevid) {
        to += '-';
        return;
    }
    add_or_dash(to, t.venid);
    to += '-';
    add_or_dash(to, t.devid);
    to += '-';
    add_or_dash(to, t.psid);
}

// The JSON form needs the identity as a string of its own, to be escaped before it joins the
// document.
std::string identity_text(const CatalogElement &e, const ElementTexts &t) {
    std::string text;
    add_identity(text, e, t);
    return text;
}

void add_finding_line(std::string &to, const Finding &f) {
    to += "  line ";
    to += std::to_string(f.line);
    to += ": ";
    to += severity_name(finding_severity(f.code));
    to += ' ';
    to += finding_name(f.code);
    to += ": ";
    to += f.message;
    to += '\n';
}

// None becomes a bare null, so a reader of the document can tell it from an empty string.
std::string json_text(const PooledText &text) {
    return text ? json_string(*text) : std::string("null");
}

} // namespace

bool write_check_text(const CatalogModel &m, FILE *out) {
    std::string text;
    // An unreadable catalog has no elements to list, so the reason is the whole answer, without a
    // count.
    if (!m.readable) {
        text = "runpak-catalog: cannot read " + m.path + ": " + m.unreadable_reason + "\n";
        return fputs(text.c_str(), out) >= 0 && fflush(out) == 0;
    }
    // Elements and findings are both in line order: merge them.
    size_t f = 0;
    // The buffer is cleared even when the write fails, so that it does not grow through the rest
    // of a large catalog.
    auto flush_text = [&] {
        bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
        text.clear();
        return ok;
    };
    bool ok = true;
    for (const CatalogElement &e : m.elements) {
        // Findings on lines where no element is listed come out here, ahead of the next element.
        // The index f only moves forward, so each finding is written once.
        while (f < m.findings.size() && m.findings[f].line < e.line)
            add_finding_line(text, m.findings[f++]);
        const ElementTexts t = element_texts(m, e);
        text += "line ";
        text += std::to_string(e.line);
        text += ": ";
        add_identity(text, e, t);
        text += ' ';
        add_or_dash(text, t.rom);
        text += ' ';
        add_or_dash(text, t.fwFile);
        text += '\n';
        // When several elements share a line, the first of them takes all the findings of that
        // line.
        while (f < m.findings.size() && m.findings[f].line == e.line)
            add_finding_line(text, m.findings[f++]);
        // Written out in pieces of a little over 65536 bytes, to bound the memory used. The flush
        // stands left of && so that it still runs after an earlier failure.
        if (text.size() > (1 << 16))
            ok = flush_text() && ok;
    }
    // What lies beyond the last element, such as a parse error that ended the listing.
    while (f < m.findings.size())
        add_finding_line(text, m.findings[f++]);
    text += std::to_string(m.entries.size()) + " entries, " + std::to_string(m.identities.size()) +
            " identities, " + std::to_string(m.errors) + " errors, " + std::to_string(m.warnings) +
            " warnings\n";
    ok = flush_text() && ok;
    // The flush comes first so that it happens even when a write has failed; its own failure
    // counts too.
    return fflush(out) == 0 && ok;
}

// The status in the document comes from check_status(), as does the exit status of the check
// command.
bool write_check_json(const CatalogModel &m, FILE *out) {
    std::string text =
        "{\"catalog\":" + json_string(m.path) + ",\"status\":" + std::to_string(check_status(m));
    // The document is closed early here: it has "error" in place of the lists and counts.
    if (!m.readable) {
        text += ",\"error\":" + json_string(m.unreadable_reason) + "}\n";
        return fputs(text.c_str(), out) >= 0 && fflush(out) == 0;
    }
    bool ok = true;
    auto flush_text = [&] {
        ok = fwrite(text.data(), 1, text.size(), out) == text.size() && ok;
        text.clear();
    };
    text += ",\"elements\":[";
    // Counts by index because each element but the first needs a comma before it.
    for (size_t i = 0; i < m.elements.size(); i++) {
        const CatalogElement &e = m.elements[i];
        const ElementTexts t = element_texts(m, e);
        // The std::string at the front makes the + join strings; two character pointers cannot be
        // added.
        text += std::string(i ? "," : "") + "{\"line\":" + std::to_string(e.line) +
                ",\"identity\":" + (e.has_subdevid ? json_string(identity_text(e, t)) : "null") +
                ",\"version\":" + json_text(t.rom) + ",\"image\":" + json_text(t.fwFile) +
                ",\"entry\":" + (e.entry >= 0 ? "true" : "false") + "}";
        if (text.size() > (1 << 16))
            flush_text();
    }
    text += "],\"findings\":[";
    // Findings form a list of their own, not nested in the elements; the line number ties the two
    // together.
    for (size_t i = 0; i < m.findings.size(); i++) {
        const Finding &f = m.findings[i];
        // Severity and code are fixed words and go in as they are, while the message can hold
        // catalog text and has to be escaped.
        text += std::string(i ? "," : "") + "{\"line\":" + std::to_string(f.line) +
                ",\"severity\":\"" + severity_name(finding_severity(f.code)) + "\",\"code\":\"" +
                finding_name(f.code) + "\",\"message\":" + json_string(f.message) + "}";
        if (text.size() > (1 << 16))
            flush_text();
    }
    // The member is written as null when there was no parse error, so every document of a readable
    // catalog has the same members.
    text += "],\"parse_error\":";
    if (m.parse_error)
        text += "{\"line\":" + std::to_string(m.parse_error->line) +
                ",\"column\":" + std::to_string(m.parse_error->column) +
                ",\"message\":" + json_string(m.parse_error->message) + "}";
    else
        text += "null";
    text += ",\"counts\":{\"entries\":" + std::to_string(m.entries.size()) +
            ",\"identities\":" + std::to_string(m.identities.size()) +
            ",\"errors\":" + std::to_string(m.errors) +
            ",\"warnings\":" + std::to_string(m.warnings) + "}}\n";
    // Writes what is left below the size limit, which for a small catalog is the whole document.
    flush_text();
    return fflush(out) == 0 && ok;
}
