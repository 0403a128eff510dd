#include "catalog_check/check_output.h"

#include <string>

#include "catalog_check/json_text.h"

namespace {

std::string or_dash(const Text &text) {
    return text ? (text->empty() ? std::string("\"\"") : *text) : std::string("-");
}

// "VENID-DEVID-PSID" as the element's subdevid found the parts.
std::string identity_text(const CatalogElement &e) {
    if (!e.has_subdevid)
        return "-";
    return or_dash(e.venid) + "-" + or_dash(e.devid) + "-" + or_dash(e.psid);
}

std::string finding_line(const Finding &f) {
    return "  line " + std::to_string(f.line) + ": " + severity_name(finding_severity(f.code)) +
           " " + finding_name(f.code) + ": " + f.message + "\n";
}

std::string json_text(const Text &text) {
    return text ? json_string(*text) : std::string("null");
}

} // namespace

bool write_check_text(const CatalogModel &m, FILE *out) {
    std::string text;
    if (!m.readable) {
        text = "runpak-catalog: cannot read " + m.path + ": " + m.unreadable_reason + "\n";
        return fputs(text.c_str(), out) >= 0 && fflush(out) == 0;
    }
    // Elements and findings are both in line order: merge them.
    size_t f = 0;
    auto flush_text = [&] {
        bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
        text.clear();
        return ok;
    };
    bool ok = true;
    for (const CatalogElement &e : m.elements) {
        while (f < m.findings.size() && m.findings[f].line < e.line)
            text += finding_line(m.findings[f++]);
        text += "line " + std::to_string(e.line) + ": " + identity_text(e) + " " + or_dash(e.rom) +
                " " + or_dash(e.fwFile) + "\n";
        while (f < m.findings.size() && m.findings[f].line == e.line)
            text += finding_line(m.findings[f++]);
        if (text.size() > (1 << 16))
            ok = flush_text() && ok;
    }
    while (f < m.findings.size())
        text += finding_line(m.findings[f++]);
    text += std::to_string(m.entries.size()) + " entries, " +
            std::to_string(m.identities.size()) + " identities, " + std::to_string(m.errors) +
            " errors, " + std::to_string(m.warnings) + " warnings\n";
    ok = flush_text() && ok;
    return fflush(out) == 0 && ok;
}

bool write_check_json(const CatalogModel &m, FILE *out) {
    std::string text = "{\"catalog\":" + json_string(m.path) +
                       ",\"status\":" + std::to_string(check_status(m));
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
    for (size_t i = 0; i < m.elements.size(); i++) {
        const CatalogElement &e = m.elements[i];
        text += std::string(i ? "," : "") + "{\"line\":" + std::to_string(e.line) +
                ",\"identity\":" + (e.has_subdevid ? json_string(identity_text(e)) : "null") +
                ",\"version\":" + json_text(e.rom) + ",\"image\":" + json_text(e.fwFile) +
                ",\"entry\":" + (e.entry >= 0 ? "true" : "false") + "}";
        if (text.size() > (1 << 16))
            flush_text();
    }
    text += "],\"findings\":[";
    for (size_t i = 0; i < m.findings.size(); i++) {
        const Finding &f = m.findings[i];
        text += std::string(i ? "," : "") + "{\"line\":" + std::to_string(f.line) +
                ",\"severity\":\"" + severity_name(finding_severity(f.code)) + "\",\"code\":\"" +
                finding_name(f.code) + "\",\"message\":" + json_string(f.message) + "}";
        if (text.size() > (1 << 16))
            flush_text();
    }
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
    flush_text();
    return fflush(out) == 0 && ok;
}
