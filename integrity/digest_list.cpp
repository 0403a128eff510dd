// SPDX-License-Identifier: GPL-2.0-or-later
#include "integrity/digest_list.h"

#include <cctype>
#include <vector>

namespace {

// Turns the text of a digest list into a map from file name to lowercase digest, and looks names
// up in it. parse_digest_list cuts the text into lines, drops line ends, blank lines and comments,
// and hands what remains to parse_line, which splits it into name and digest or says why it
// cannot. Names pass through without_dot_slash both when stored and when looked up, so the two
// sides agree. A bad line does not stop the parse: the first fault is kept in the result and later
// lines are still read, so callers have to look at bad_line themselves.
constexpr size_t HEX_DIGITS = 64;

// Repeated prefixes go too: "././a" becomes "a". The size test leaves a bare "./" as it stands.
std::string_view without_dot_slash(std::string_view name) {
    while (name.size() > 2 && name.substr(0, 2) == "./")
        name.remove_prefix(2);
    return name;
}

// 64 hex digits in either case, returned in lowercase.
std::optional<std::string> hex_digest(std::string_view text) {
    // parse_line passes the first 64 characters of a line, fewer when the line is short, so this
    // test also rejects a line that ends inside its digest.
    if (text.size() != HEX_DIGITS)
        return std::nullopt;
    std::string hex;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return hex;
}

// Undoes sha256sum's escaping of a name that holds a backslash or a line feed.
std::optional<std::string> unescape(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] != '\\') {
            out.push_back(name[i]);
            continue;
        }
        // Steps onto the character after the backslash; a name ending in a lone backslash has
        // none.
        if (++i == name.size())
            return std::nullopt;
        switch (name[i]) {
        case '\\':
            out.push_back('\\');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

struct Line {
    std::string name;
    std::string hex;
};

// One line without its line end and leading blanks; nullopt with *why set
// when it is not a digest line.
std::optional<Line> parse_line(std::string_view line, std::string *why) {
    // The leading backslash marks the whole line as escaped. Without it, backslashes in the name
    // are taken literally.
    bool escaped = false;
    if (!line.empty() && line[0] == '\\') {
        escaped = true;
        line.remove_prefix(1);
    }
    std::string_view name;
    std::optional<std::string> hex;
    constexpr std::string_view TAG = "SHA256 (";
    if (line.substr(0, TAG.size()) == TAG) {
        // SHA256 (NAME) = HEX; the name may itself hold ") = ".
        const size_t close = line.rfind(") = ");
        // The lengths are unsigned: the second test keeps close - TAG.size() from wrapping.
        if (close == std::string_view::npos || close < TAG.size()) {
            *why = "not a digest line";
            return std::nullopt;
        }
        name = line.substr(TAG.size(), close - TAG.size());
        hex = hex_digest(line.substr(close + 4));
        if (!hex) {
            *why = "the digest is not 64 hexadecimal digits";
            return std::nullopt;
        }
    } else {
        hex = hex_digest(line.substr(0, HEX_DIGITS));
        // The size is tested before line[HEX_DIGITS] is read, since a line of exactly 64 digits
        // has no such character.
        if (!hex || line.size() <= HEX_DIGITS ||
            (line[HEX_DIGITS] != ' ' && line[HEX_DIGITS] != '\t')) {
            *why = "not a digest line (64 hexadecimal digits, blanks, file name)";
            return std::nullopt;
        }
        // Takes off one separator; at most one marker follows, so of three blanks after the digest
        // the third belongs to the name.
        name = line.substr(HEX_DIGITS + 1);
        // The mode marker: ' ' for text, '*' for binary; both read the same bytes.
        if (!name.empty() && (name[0] == ' ' || name[0] == '*'))
            name.remove_prefix(1);
    }
    std::optional<std::string> plain =
        escaped ? unescape(name) : std::optional<std::string>(std::string(name));
    if (!plain) {
        *why = "bad escape in the file name";
        return std::nullopt;
    }
    std::string_view stripped = without_dot_slash(*plain);
    if (stripped.empty()) {
        *why = "no file name";
        return std::nullopt;
    }
    return Line{std::string(stripped), *hex};
}

} // namespace

DigestList parse_digest_list(std::string_view text) {
    DigestList list;
    auto note_bad = [&list](int number, std::string why) {
        if (list.bad_line == 0) {
            list.bad_line = number;
            list.bad_why = std::move(why);
        }
    };
    int number = 0;
    while (!text.empty()) {
        // Counted before anything is skipped, so that bad_line is the line's real position in the
        // text, from 1.
        number++;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 for a last line without a line feed, and
        // the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#')
            continue;
        line.remove_prefix(start);

        std::string why;
        std::optional<Line> parsed = parse_line(line, &why);
        if (!parsed) {
            note_bad(number, why);
            continue;
        }
        // emplace leaves an existing entry alone: the first digest stays, and only a differing
        // repeat is a fault.
        auto [at, inserted] = list.digests.emplace(parsed->name, parsed->hex);
        if (!inserted && at->second != parsed->hex)
            note_bad(number, parsed->name + " is listed before with another digest");
    }
    return list;
}

std::optional<std::string> listed_digest(const DigestList &list, std::string_view name) {
    auto at = list.digests.find(std::string(without_dot_slash(name)));
    if (at == list.digests.end())
        return std::nullopt;
    return at->second;
}
