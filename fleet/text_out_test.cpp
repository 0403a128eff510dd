// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/text_out.h"

#include <gtest/gtest.h>

namespace {

// A lone "-" stays as it is while "-1+2" gets the apostrophe: the guard needs more text after the
// sign. In the last row the apostrophe stands inside the quotes, so the guard is part of the
// field's value and a reader that strips the quotes still sees it.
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

// Up to 56 bytes pass whole; from 57 on at most 40 are kept, and the suffix gives the full input's
// length. With 39 letters the two-byte character fills bytes 40 and 41, so it is dropped and 39
// bytes remain of 61; with 38 it ends at byte 40 and stays.
TEST(Clipped, Table) {
    const std::string e = "\xC3\xA9"; // two bytes
    struct Case {
        std::string in, out;
        const char *breaks;
    } cases[] = {
        {"", "", "empty"},
        {std::string(56, 'a'), std::string(56, 'a'), "the longest shown whole"},
        {std::string(57, 'a'), std::string(40, 'a') + "... (57 bytes)", "one more is cut"},
        {std::string(39, 'a') + e + std::string(20, 'b'), std::string(39, 'a') + "... (61 bytes)",
         "a character across the cut is left out whole"},
        {std::string(38, 'a') + e + std::string(20, 'b'),
         std::string(38, 'a') + e + "... (60 bytes)", "a character that ends at the cut stays"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clipped(c.in), c.out) << c.breaks;
}

// The malformed rows expect one replacement for each byte: two for the overlong form, three for
// the surrogate.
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
    // Only the escape byte of the colour sequence becomes "?"; its "[31m" is ordinary text and
    // stays. Carriage return and line feed give one "?" each.
    EXPECT_EQ(printable("a\x1b[31mb\r\n"), "a?[31mb??");
}

// Each bidirectional control, in every output made from report values, is
// shown as an escape: none may reach a console, a spreadsheet or a page as
// the character that turns the text around it.
TEST(BidiControls, EscapedInEveryOutput) {
    // Some literals are split because a hex escape takes every hex digit that follows: unsplit,
    // "\x8E" and "b" would be read as a single escape.
    struct Case {
        std::string in, shown;
        const char *breaks;
    } cases[] = {
        {"Card\xE2\x80\xAE"
         "gfed",
         "Card\\u202Egfed", "U+202E right-to-left override"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D",
         "the other embeddings and overrides, U+202A-U+202D"},
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069", "the isolates, U+2066 and U+2069"},
        {"\xE2\x81\xA7\xE2\x81\xA8", "\\u2067\\u2068", "U+2067, U+2068"},
        {"a\xE2\x80\x8E"
         "b\xE2\x80\x8F",
         "a\\u200Eb\\u200F", "the marks U+200E, U+200F"},
        {"\xD8\x9C"
         "1",
         "\\u061C1", "U+061C Arabic letter mark"},
        {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x94",
         "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x80\x94",
         "their neighbours U+200D, U+202F, U+2065, U+2014 stay"},
        {"\xE2\x80", "\xE2\x80", "a sequence cut at the end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        EXPECT_EQ(bidi_escaped(c.in), c.shown);
        EXPECT_EQ(printable(c.in), c.shown) << "console, log and fleet tables";
        EXPECT_EQ(csv_field(c.in), c.shown);
        // The cut sequence passes through the other three outputs unchanged, but html_escape()
        // also repairs UTF-8, so the expected text is repaired too. No row holds a character that
        // HTML would need escaped.
        EXPECT_EQ(html_escape(c.in), valid_utf8(c.shown));
    }
    // The value after the escape still gets the spreadsheet's guard.
    EXPECT_EQ(csv_field("=\xE2\x80\xAE"
                        "1"),
              "'=\\u202E1");
    // JSON keeps the value for programs, as its own escape.
    const std::string json = json_bidi_escaped("{\"p\": \"Card\xE2\x80\xAE"
                                               "x\"}");
    EXPECT_EQ(json, "{\"p\": \"Card\\u202ex\"}");
}

} // namespace
