// SPDX-License-Identifier: GPL-2.0-or-later
#include "integrity/digest_list.h"

#include <gtest/gtest.h>

namespace {

const std::string A = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
const std::string B = "87428fc522803d31065e7bce3cf03fe475096631e5e07bbd7a0fde60c4cf25c7";

// Works on its own copy, so A stays lowercase and can serve as the expected digest for the capital
// form.
std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Lines sha256sum writes or `sha256sum -c` accepts, and the name and
// digest each must give.
TEST(DigestListTest, AcceptedLines) {
    // C++ doubles the backslashes in the last case: its text has two backslash characters before
    // "a" and a backslash and an "n" before "b", while the expected name has one backslash and a
    // real line feed.
    const struct {
        std::string text, name, hex;
        const char *breaks;
    } cases[] = {
        {A + "  fw-a.bin\n", "fw-a.bin", A, "text-mode line as sha256sum writes it"},
        {A + " *fw-a.bin\n", "fw-a.bin", A, "binary marker taken into the name"},
        {A + " fw-a.bin\n", "fw-a.bin", A, "one blank without a mode marker"},
        {A + "\tfw-a.bin\n", "fw-a.bin", A, "a tab between digest and name"},
        {A + "  fw a b.bin\n", "fw a b.bin", A, "name cut at its first blank"},
        {A + "  fw-a.bin \n", "fw-a.bin ", A, "trailing blank dropped from the name"},
        {A + "  fw-a.bin\r\n", "fw-a.bin", A, "CR of a CR LF line end left in the name"},
        {A + "  fw-a.bin", "fw-a.bin", A, "last line without line feed lost"},
        {"   " + A + "  fw-a.bin\n", "fw-a.bin", A, "leading blanks refused"},
        {upper(A) + "  fw-a.bin\n", "fw-a.bin", A, "capital hex digits not matched"},
        {A + "  ./fw-a.bin\n", "fw-a.bin", A, "names from `sha256sum ./*.bin` not found"},
        {"SHA256 (fw (1).bin) = " + A + "\n", "fw (1).bin", A, "the --tag form"},
        {"\\" + A + "  fw\\\\a\\nb.bin\n", "fw\\a\nb.bin", A, "escaped backslash and line feed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.breaks);
        DigestList list = parse_digest_list(c.text);
        EXPECT_EQ(list.bad_line, 0) << list.bad_why;
        // Has to be an ASSERT: the next line dereferences begin(), which is undefined for an empty
        // map.
        ASSERT_EQ(list.digests.size(), 1u);
        EXPECT_EQ(list.digests.begin()->first, c.name);
        EXPECT_EQ(listed_digest(list, c.name), c.hex);
    }
}

// Blank lines and comments between real lines: skipped, and counted for the
// line numbers of later faults.
TEST(DigestListTest, BlankLinesAndCommentsAreSkipped) {
    DigestList list = parse_digest_list("\n# made by the release script\r\n" + A +
                                        "  fw-a.bin\n\n   \n" + B + " *fw-b.bin\n\nnonsense\n");
    EXPECT_EQ(listed_digest(list, "fw-a.bin"), A);
    EXPECT_EQ(listed_digest(list, "fw-b.bin"), B);
    EXPECT_EQ(list.bad_line, 8);
}

TEST(DigestListTest, MalformedLines) {
    // With 63 digits the first 64 characters take in a blank, so the digest itself fails; with 65
    // the digest passes and the missing blank after it is caught.
    const struct {
        std::string line;
        const char *breaks;
    } cases[] = {
        {A.substr(1) + "  fw-a.bin", "63 digits taken"},
        {A + "0  fw-a.bin", "65 digits taken"},
        {"g" + A.substr(1) + "  fw-a.bin", "non-hex digit taken"},
        {A, "digest without a name"},
        {A + "  ", "empty name after the mode marker"},
        {A + "fw-a.bin", "no blank after the digest"},
        {"MD5 (fw-a.bin) = d41d8cd98f00b204e9800998ecf8427e", "another algorithm's tag line"},
        {"SHA256 (fw-a.bin) = " + A.substr(2), "short digest in the tag form"},
        {"\\" + A + "  fw\\x.bin", "unknown escape"},
        {"fw-a.bin  " + A, "fields swapped"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.breaks);
        DigestList list = parse_digest_list(A + "  good.bin\n" + c.line + "\n");
        EXPECT_EQ(list.bad_line, 2);
        EXPECT_FALSE(list.bad_why.empty());
        EXPECT_EQ(listed_digest(list, "good.bin"), A) << "the good line is kept";
        // Catches a parser that records the fault but stores the entry all the same.
        EXPECT_FALSE(listed_digest(list, "fw-a.bin"));
    }
}

TEST(DigestListTest, NameListedTwice) {
    DigestList same = parse_digest_list(A + "  fw-a.bin\n" + A + " *fw-a.bin\n");
    EXPECT_EQ(same.bad_line, 0) << "a repeated identical line is harmless";
    // The second name is spelled with "./", so the clash is found only if names are stripped
    // before they are stored.
    DigestList differ = parse_digest_list(A + "  fw-a.bin\n" + B + "  ./fw-a.bin\n");
    EXPECT_EQ(differ.bad_line, 2);
    EXPECT_NE(differ.bad_why.find("fw-a.bin"), std::string::npos);
}

// Only a leading "./" is forgiven; letter case, a missing extension or a directory in front make
// it another name.
TEST(DigestListTest, LookupIsExact) {
    DigestList list = parse_digest_list(A + "  fw-a.bin\n");
    EXPECT_EQ(listed_digest(list, "./fw-a.bin"), A);
    EXPECT_FALSE(listed_digest(list, "FW-A.BIN"));
    EXPECT_FALSE(listed_digest(list, "fw-a"));
    EXPECT_FALSE(listed_digest(list, "sub/fw-a.bin"));
    EXPECT_TRUE(parse_digest_list("").digests.empty());
}

} // namespace
