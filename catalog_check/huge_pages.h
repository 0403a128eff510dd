// SPDX-License-Identifier: GPL-2.0-or-later
// Memory for the model's large arrays, in huge pages where the kernel has
// them: a catalog of 100,000 entries fills tens of megabytes, and in 4 KiB
// pages a good part of the check went into the kernel's page faults.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

inline constexpr size_t kHugePage = size_t{2} << 20;

// Asks for huge pages for the memory from start for bytes, before it is first
// written. Only the whole huge pages inside count; without transparent huge
// pages nothing changes.
void prefer_huge_pages(const void *start, size_t bytes);

// An allocator that puts an array of a huge page or more on huge page
// boundaries, with the advice above; smaller ones are allocated as usual.
template <class T> struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <class U> LargeArrayAllocator(const LargeArrayAllocator<U> &) {}

    T *allocate(size_t n) {
        if (n * sizeof(T) < kHugePage)
            return std::allocator<T>{}.allocate(n);
        void *p = ::operator new (n * sizeof(T), std::align_val_t{kHugePage});
        prefer_huge_pages(p, n * sizeof(T));
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) {
        if (n * sizeof(T) < kHugePage)
            std::allocator<T>{}.deallocate(p, n);
        else
            ::operator delete (p, std::align_val_t{kHugePage});
    }
    template <class U> bool operator==(const LargeArrayAllocator<U> &) const { return true; }
};

template <class T> using LargeArray = std::vector<T, LargeArrayAllocator<T>>;
using LargeText = std::basic_string<char, std::char_traits<char>, LargeArrayAllocator<char>>;
