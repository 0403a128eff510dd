// The flash tool's query output: the first byte picks the label, the rest
// is what the tool printed. Both the line search and the value cut run.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/flash_query.h"
#include "fuzz_support.h"

namespace {

struct FileClose {
    void operator()(FILE *f) const { fclose(f); }
};

// A value holds no blank and is no longer than the text after the label.
void check_value(const std::optional<std::string> &value, const std::string &text,
                 const std::string &label) {
    if (!value)
        return;
    FUZZ_CHECK(value->find(' ') == std::string::npos);
    FUZZ_CHECK(value->size() + label.size() + 1 <= text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::string label = (data[0] & 1) ? "PSID" : "FW Version";
    const std::string output(reinterpret_cast<const char *>(data) + 1, size - 1);

    check_value(cut_query_value(output, label), output, label);

    std::unique_ptr<FILE, FileClose> in(
        fmemopen(const_cast<char *>(output.data()), output.size(), "r"));
    if (!in) // fmemopen refuses an empty buffer
        return 0;
    std::optional<std::string> value = query_value_from(in.get(), label);
    check_value(value, output, label);
    if (value) {
        FUZZ_CHECK(value->size() <= QUERY_VALUE_MAX);
        // Values come from one line, whose line feed is not part of them.
        FUZZ_CHECK(value->find('\n') == std::string::npos);
    }
    return 0;
}
