// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/huge_pages.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

// A vector that grows from small arrays to huge-page ones and back to small
// frees each array the way it was made (the sanitizer build would say
// otherwise), keeps its content, and puts the large arrays on huge page
// boundaries.
TEST(HugePagesTest, ArraysGrowAcrossTheThresholdAndShrinkBack) {
    LargeArray<uint32_t> numbers;
    const uint32_t count = 3 * kHugePage / sizeof(uint32_t);
    for (uint32_t i = 0; i < count; i++)
        numbers.push_back(i);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(numbers.data()) % kHugePage, 0u);
    for (uint32_t i = 0; i < count; i += 4099)
        ASSERT_EQ(numbers[i], i);
    numbers.resize(10);
    numbers.shrink_to_fit();
    EXPECT_EQ(numbers.back(), 9u);

    LargeText text(kHugePage + 1, 'x');
    text += "end";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(text.data()) % kHugePage, 0u);
    EXPECT_EQ(text.substr(text.size() - 4), "xend");
}

} // namespace
