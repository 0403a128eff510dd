// SPDX-License-Identifier: GPL-2.0-or-later
// The flash tool's query output: the first byte picks the size of the pieces
// in which the rest, what the tool printed, is fed. Both the line search and
// the value cut run, and pieces must not change what is found.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/flash_query.h"
#include "fuzz_support.h"

namespace {

// A value holds no blank and is no longer than the text after the label.
void check_value(const std::optional<std::string> &value, const std::string &text,
                 const std::string &label) {
    if (!value)
        return;
    FUZZ_CHECK(value->find(' ') == std::string::npos);
    FUZZ_CHECK(value->size() + label.size() + 1 <= text.size());
}

// A query value also comes from one line, whose line feed is not part of
// it, and is bounded.
void check_query_value(const std::optional<std::string> &value, const std::string &text,
                       const std::string &label) {
    check_value(value, text, label);
    if (!value)
        return;
    FUZZ_CHECK(value->size() <= QUERY_VALUE_MAX);
    FUZZ_CHECK(value->find('\n') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    const std::string output(reinterpret_cast<const char *>(data) + 1, size - 1);

    check_value(cut_query_value(output, LABEL_PSID), output, LABEL_PSID);

    QueryOutput whole, pieces;
    whole.feed(output);
    whole.finish();
    for (size_t at = 0; at < output.size(); at += piece)
        pieces.feed(std::string_view(output).substr(at, piece));
    pieces.finish();

    check_query_value(whole.fw_version(), output, LABEL_FW_VERSION);
    check_query_value(whole.psid(), output, LABEL_PSID);
    FUZZ_CHECK(whole.fw_version() == pieces.fw_version());
    FUZZ_CHECK(whole.psid() == pieces.psid());
    FUZZ_CHECK(whole.first_lines() == pieces.first_lines());
    FUZZ_CHECK(whole.first_lines().size() <= QUERY_KEPT_LINES);
    return 0;
}
