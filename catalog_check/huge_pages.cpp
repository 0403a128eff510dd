// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/huge_pages.h"

#include <cstdint>

#include <sys/mman.h>

void prefer_huge_pages(const void *start, size_t bytes) {
    char *first = static_cast<char *>(const_cast<void *>(start));
    const size_t skip = (kHugePage - reinterpret_cast<uintptr_t>(first) % kHugePage) % kHugePage;
    if (bytes <= skip)
        return;
    const size_t whole = (bytes - skip) / kHugePage * kHugePage;
    if (whole > 0)
        // Advice only: a kernel without huge pages refuses it, and the memory
        // is as good in small pages.
        (void)madvise(first + skip, whole, MADV_HUGEPAGE);
}
