// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/xml_text.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of inputs through xml_text and checks both the returned text and the replaced flag,
// with each failure naming what its case is about.
TEST(XmlText, Table) {
    struct Case {
        // These are std::string so that a case can hold a NUL byte, by giving its length as the
        // control character case does.
        std::string in, out;
        bool replaced;
        const char *breaks;
    } cases[] = {
        {"MT_1090120019", "MT_1090120019", false, "plain ASCII passes"},
        {"", "", false, "empty text"},
        {"P_\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "P_\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false,
         "two, three and four byte characters pass"},
        {"a\tb\nc\rd", "a\tb\nc\rd", false, "the three control characters XML allows"},
        {"MT_\xFF\xFEx", "MT_??x", true, "bytes that start no character, one ? each"},
        {"\xC3", "?", true, "a character cut off at the end"},
        {"\xC3(", "?(", true, "a lead byte without its continuation"},
        {"\xC0\xAF", "??", true, "an overlong form"},
        {"\xED\xA0\x80", "???", true, "a surrogate"},
        {"\xF4\x90\x80\x80", "????", true, "beyond U+10FFFF"},
        {std::string("a\x01"
                     "b\0c",
                     5),
         "a?b?c", true, "control characters XML forbids, NUL too"},
        {"\xEF\xBF\xBE", "?", true, "U+FFFE is no XML character"},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the check.
        bool replaced = !c.replaced;
        EXPECT_EQ(xml_text(c.in, &replaced), c.out) << c.breaks;
        EXPECT_EQ(replaced, c.replaced) << c.breaks;
    }
}

} // namespace
