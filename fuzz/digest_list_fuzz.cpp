// SPDX-License-Identifier: GPL-2.0-or-later
// The image digest list parser on any text.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "integrity/digest_list.h"

// Parses any text as a digest list and checks that each entry has a name and 64 lower-case hex
// digits, and that listed_digest() finds it with or without a leading "./".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const DigestList list = parse_digest_list(text);
    for (const auto &[name, hex] : list.digests) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(hex.size() == 64);
        FUZZ_CHECK(hex.find_first_not_of("0123456789abcdef") == std::string::npos);
        FUZZ_CHECK(listed_digest(list, name) == hex);
        FUZZ_CHECK(listed_digest(list, "./" + name) == hex);
    }
    FUZZ_CHECK((list.bad_line == 0) == list.bad_why.empty());
    FUZZ_CHECK(list.bad_line >= 0);
    return 0;
}
