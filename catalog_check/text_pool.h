// SPDX-License-Identifier: GPL-2.0-or-later
// Texts of the catalog model, kept in a few large blocks instead of one
// string each: a catalog of 100,000 entries has half a million of them.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_check/huge_pages.h"
#include "inventory/nic_table.h"

// A text kept in a TextPool, or none (as a Text can be absent). Valid as long
// as its pool, also after the pool is moved.
class PooledText {
  public:
    PooledText() = default;
    // A view of a text that a pool already keeps.
    explicit PooledText(std::string_view kept) : data_(kept.data()), size_(kept.size()) {}
    bool has_value() const { return data_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // The text; only when has_value().
    std::string_view operator*() const { return {data_, size_}; }
    // The text as the program's records hold it.
    Text owned() const { return data_ ? Text(std::string(data_, size_)) : std::nullopt; }

  private:
    const char *data_ = nullptr;
    size_t size_ = 0;
};

// Present and equal to text.
inline bool operator==(const PooledText &a, std::string_view text) {
    return a.has_value() && *a == text;
}

// Owns the texts; they never move once kept.
class TextPool {
    struct BlockFree {
        size_t size;
        void operator()(char *block) const;
    };

  public:
    // A copy of text, kept until the pool goes.
    PooledText keep(std::string_view text);
    // The same for a Text: none stays none. (A template, so that a C string
    // is kept as a text.)
    template <std::same_as<Text> T> PooledText keep(const T &text) {
        return text ? keep(std::string_view(*text)) : PooledText();
    }

  private:
    std::vector<std::unique_ptr<char[], BlockFree>> blocks_; // huge-page arrays
    char *free_ = nullptr;                                   // room left in the newest block
    size_t left_ = 0;
    size_t last_block_ = 0; // size of the newest block of shared room
};
