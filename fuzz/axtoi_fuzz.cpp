// SPDX-License-Identifier: GPL-2.0-or-later
// The report's hexadecimal conversion on any text.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "report/report_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int32_t value = axtoi(text.c_str());
    FUZZ_CHECK(value >= 0 && value <= 0xFFFF);
    // Only the first four characters are looked at.
    FUZZ_CHECK(axtoi(text.substr(0, 4).c_str()) == value);
    FUZZ_CHECK(axtoi(nullptr) == 0);
    return 0;
}
