// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/text_out.h"

#include <gtest/gtest.h>

namespace {

TEST(CsvField, Table) {
    struct Case {
        const char *in, *out, *breaks;
    } cases[] = {
        {"MT_1090120019", "MT_1090120019", "plain"},
        {"", "", "empty"},
        {"-", "-", "the address of a server without adapter"},
        {"Dual, 10G", "\"Dual, 10G\"", "comma"},
        {"rev \"B\"", "\"rev \"\"B\"\"\"", "quotes doubled"},
        {"two\nlines", "\"two\nlines\"", "line feed"},
        {"=SUM(A1)", "'=SUM(A1)", "formula"},
        {"+1", "'+1", "formula by plus"},
        {"-1+2", "'-1+2", "formula by minus"},
        {"@cmd", "'@cmd", "formula by at"},
        {"=A1,B1", "\"'=A1,B1\"", "formula with a comma"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(csv_field(c.in), c.out) << c.breaks;
}

TEST(ValidUtf8, Table) {
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
        const char *breaks;
    } cases[] = {
        {"plain", "plain", "ASCII"},
        {"Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F", "two-byte forms"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80", "three and four bytes"},
        {"a\xFFz", "a" + bad + "z", "a byte that starts nothing"},
        {"\xC3", bad, "cut sequence at the end"},
        {"\xC0\xBC", bad + bad, "overlong <"},
        {"\xED\xA0\x80", bad + bad + bad, "surrogate"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valid_utf8(c.in), c.out) << c.breaks;
    EXPECT_EQ(printable("a\x1b[31mb\r\n"), "a?[31mb??");
}

} // namespace
