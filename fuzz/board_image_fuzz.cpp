// SPDX-License-Identifier: GPL-2.0-or-later
// The image tool's answer file: its first line as get_mlnx_info keeps it,
// then the server and image fields taken from it.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "report/board_image.h"

namespace {

struct FileClose {
    void operator()(FILE *f) const { fclose(f); }
};

constexpr size_t kAnswerRoom = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string answer(reinterpret_cast<const char *>(data), size);

    std::string line;
    if (size > 0) {
        std::unique_ptr<FILE, FileClose> in(
            fmemopen(const_cast<char *>(answer.data()), answer.size(), "r"));
        FUZZ_CHECK(in != nullptr);
        line = first_answer_line(in.get(), kAnswerRoom, " ");
    }
    FUZZ_CHECK(line.size() < kAnswerRoom);
    // The kept text is the start of the answer, ending at most at a line feed.
    FUZZ_CHECK(answer.compare(0, line.size(), line) == 0);
    FUZZ_CHECK(line.find('\n') == std::string::npos || line.find('\n') == line.size() - 1);

    const std::string word = cut_after_first_word(answer, " ");
    FUZZ_CHECK(answer.compare(0, word.size(), word) == 0);

    if (!line.empty() && line[0] == '0')
        return 0; // no image for the adapter
    ImageAnswer parsed = parse_image_answer(line);
    if (parsed.server) {
        FUZZ_CHECK(!parsed.server->empty());
        FUZZ_CHECK(parsed.server->find('#') == std::string::npos);
    }
    if (parsed.image) {
        FUZZ_CHECK(parsed.server.has_value());
        FUZZ_CHECK(!parsed.image->empty());
        FUZZ_CHECK(parsed.image->find('#') == std::string::npos);
        FUZZ_CHECK(parsed.image->back() != '\n');
    }
    return 0;
}
