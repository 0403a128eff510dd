#include "catalog_check/text_pool.h"

#include <cstring>

#include "catalog_check/huge_pages.h"

namespace {

// Large enough that a big catalog needs few, and whole huge pages; small
// enough not to matter for a small one, as memory is not touched before it
// is used.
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
    if (text.size() > kBlock) {
        // A block of its own; the newest block's room stays for the next texts.
        blocks_.emplace_back(LargeArrayAllocator<char>{}.allocate(text.size()),
                             BlockFree{text.size()});
        memcpy(blocks_.back().get(), text.data(), text.size());
        return PooledText(std::string_view(blocks_.back().get(), text.size()));
    }
    if (text.size() > left_) {
        blocks_.emplace_back(LargeArrayAllocator<char>{}.allocate(kBlock), BlockFree{kBlock});
        free_ = blocks_.back().get();
        left_ = kBlock;
    }
    char *at = free_;
    memcpy(at, text.data(), text.size());
    free_ += text.size();
    left_ -= text.size();
    return PooledText(std::string_view(at, text.size()));
}
