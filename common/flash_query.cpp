#include "common/flash_query.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/strict_modes.h"
#include "common/subprocess.h"

namespace {

bool contains_ignoring_case(const std::string &text, const std::string &label) {
    auto it = std::search(text.begin(), text.end(), label.begin(), label.end(), [](char a, char b) {
        return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

} // namespace

std::optional<std::string> cut_query_value(const std::string &line, const std::string &label) {
    // The label and its one separator character are skipped by position.
    size_t start = label.size() + 1;
    if (start >= line.size())
        return std::nullopt;
    std::string value;
    for (size_t i = start; i < line.size(); i++)
        if (line[i] != ' ')
            value.push_back(line[i]);
    if (value.empty())
        return std::nullopt;
    if (value.back() == '\n')
        value.pop_back();
    return value;
}

std::optional<std::string> query_value_from(FILE *output, const std::string &label) {
    std::optional<std::string> value;
    std::string line;
    while (read_line(output, line)) {
        if (contains_ignoring_case(line, label)) {
            value = cut_query_value(line, label);
            break;
        }
    }
    if (value && value->size() > QUERY_VALUE_MAX)
        return std::nullopt;
    return value;
}

int get_firmware_info(const std::string &pif, std::optional<std::string> &ppfw,
                      const std::string &fw_match_pattern) {
    // Refused as a tool that cannot be run: the query fails.
    if (!root_may_use(FLASH_TOOL))
        return 1;
    std::string command = std::string(FLASH_TOOL) + " -d " + pif + " q 2>&1";
    Pipe pipe = open_read_pipe(command);
    if (!pipe) {
        fprintf(stderr, "\n In popen for mstflint fork(2) or pipe(2) calls fail, \t\t\t\t or "
                        "cannot allocate memory. \n\n");
        return 1;
    }
    std::optional<std::string> value = query_value_from(pipe.get(), fw_match_pattern);
    pipe.reset();
    if (!value)
        return 1;
    ppfw = std::move(value);
    return 0;
}
