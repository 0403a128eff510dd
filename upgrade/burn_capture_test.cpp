// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/burn_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Stream = BurnCapture::Stream;

TEST(BurnCapture, KeepsBeginningAndEndOfALongOutput) {
    BurnCapture c(10, 8);
    c.add(Stream::out, "0123456789abc");           // head full, "abc" in the tail
    c.add(Stream::err, "defghijklmnopqrstuvwxyz"); // the tail keeps its last 8 bytes
    EXPECT_EQ(c.dropped(), 3u + 23u - 8u);
    EXPECT_EQ(c.text(), "0123456789" + c.gap_line() + "stuvwxyz");
    EXPECT_NE(c.gap_line().find("18 bytes of the flash tool's output left out"), std::string::npos);
    // The end, where a tool states why it refused, is there with its stream.
    ASSERT_FALSE(c.pieces().empty());
    EXPECT_EQ(c.pieces().back().stream, Stream::err);
    EXPECT_EQ(c.pieces().back().text, "stuvwxyz");
}

TEST(BurnCapture, ShortOutputKeptWhole) {
    BurnCapture c(10, 8);
    c.add(Stream::out, "abc");
    c.add(Stream::err, "def");
    c.add(Stream::out, "0123456789"); // 16 bytes: 10 in the head, 6 in the tail
    EXPECT_EQ(c.dropped(), 0u);
    EXPECT_EQ(c.gap_line(), "");
    EXPECT_EQ(c.text(), "abcdef0123456789");
}

TEST(BurnCapture, ManySmallPiecesStayBounded) {
    BurnCapture c(4, 4);
    for (int i = 0; i < 100000; i++)
        c.add(Stream::out, "x\n");
    EXPECT_EQ(c.dropped(), 200000u - 8u);
    EXPECT_LT(c.pieces().size(), 10u);
    EXPECT_EQ(c.text(), "x\nx\n" + c.gap_line() + "x\nx\n");
}

} // namespace
