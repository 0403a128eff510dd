// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/text_pool.h"

#include <algorithm>
#include <cstring>

#include "catalog_check/huge_pages.h"

namespace {

// Blocks start small, for the catalog of a few hundred entries, and double up
// to the size where a large catalog needs few of them, each of whole huge
// pages.
constexpr size_t kFirstBlock = size_t{64} << 10;
constexpr size_t kBlock = size_t{4} << 20;

// Where every empty text points: present, and never moved.
constexpr char kEmpty[] = "";

} // namespace

void TextPool::BlockFree::operator()(char *block) const {
    LargeArrayAllocator<char>{}.deallocate(block, size);
}

PooledText TextPool::keep(std::string_view text) {
    if (text.empty())
        return PooledText(std::string_view(kEmpty));
    const size_t next = last_block_ == 0 ? kFirstBlock : std::min(2 * last_block_, kBlock);
    if (text.size() > next) {
        // A block of its own; the newest block's room stays for the next texts.
        blocks_.emplace_back(LargeArrayAllocator<char>{}.allocate(text.size()),
                             BlockFree{text.size()});
        memcpy(blocks_.back().get(), text.data(), text.size());
        return PooledText(std::string_view(blocks_.back().get(), text.size()));
    }
    if (text.size() > left_) {
        blocks_.emplace_back(LargeArrayAllocator<char>{}.allocate(next), BlockFree{next});
        free_ = blocks_.back().get();
        left_ = last_block_ = next;
    }
    char *at = free_;
    memcpy(at, text.data(), text.size());
    free_ += text.size();
    left_ -= text.size();
    return PooledText(std::string_view(at, text.size()));
}
