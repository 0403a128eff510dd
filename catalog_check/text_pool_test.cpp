// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/text_pool.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// Texts stay where they are, and stay what they were, while the pool grows
// past its blocks, keeps one larger than a block, and is moved.
TEST(TextPoolTest, TextsOutliveGrowthAndMoves) {
    TextPool pool;
    std::vector<std::pair<PooledText, std::string>> kept;
    const std::string big(3 << 20, 'x');
    for (int i = 0; i < 200000; i++) {
        std::string text = "fw-" + std::to_string(i) + ".bin";
        if (i == 1000)
            text = big;
        kept.emplace_back(pool.keep(text), text);
    }
    TextPool moved = std::move(pool);
    moved.keep(std::string_view("after the move"));
    for (const auto &[pooled, text] : kept)
        ASSERT_TRUE(pooled == text) << text.substr(0, 40);
}

TEST(TextPoolTest, EmptyIsPresentAndNoneIsAbsent) {
    TextPool pool;
    const PooledText empty = pool.keep(std::string_view());
    EXPECT_TRUE(empty.has_value());
    EXPECT_TRUE(empty == "");
    EXPECT_EQ(empty.owned(), Text(""));

    const PooledText none = pool.keep(Text());
    EXPECT_FALSE(none.has_value());
    EXPECT_FALSE(none == "");
    EXPECT_EQ(none.owned(), std::nullopt);
    EXPECT_FALSE(PooledText().has_value());

    EXPECT_EQ(pool.keep(Text("2.9.1000")).owned(), Text("2.9.1000"));
}

} // namespace
