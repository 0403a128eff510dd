// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonText, EscapesWhatJsonRequires) {
    const struct {
        const char *text, *json;
    } cases[] = {
        {"", R"("")"},
        {"fw-a.bin", R"("fw-a.bin")"},
        {"say \"n/a\"", R"("say \"n/a\"")"},
        {"C:\\fw", R"("C:\\fw")"},
        {"a\nb\tc\r", R"("a\nb\tc\r")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"Grüße", "\"Grüße\""}, // UTF-8 passes as it is
        // Bidirectional controls as escapes: U+202E, U+2066, U+061C.
        {"a\xE2\x80\xAE"
         "b\xE2\x81\xA6\xD8\x9C",
         R"("a\u202eb\u2066\u061c")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

} // namespace
