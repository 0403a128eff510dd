// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "cli/event_log.h"

namespace {

// Gives the fuzz targets a scratch directory, an input file writer, a word splitter and the
// failure exit. enter_scratch_dir() must run before relative paths are written, since it changes
// the working directory; it records the path here for the exit handler to remove.
std::string g_scratch;

void remove_scratch() {
    if (g_scratch.empty())
        return;
    // The error code overload keeps a failed removal from throwing inside an exit handler.
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}

} // namespace

void fuzz_fail(const char *what, const char *file, int line) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    fflush(stderr);
    abort();
}

void enter_scratch_dir() {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/runpak-fuzz-XXXXXX";
    // mkdtemp() writes the final name over the X's in templ itself, so chdir() sees the real path.
    if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0) {
        perror(templ.c_str());
        exit(1);
    }
    g_scratch = templ;
    atexit(remove_scratch);
    std::filesystem::create_directory("nic_fw");
    pmstflint_fout = fopen("/dev/null", "we");
}

void write_input(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wbe");
    FUZZ_CHECK(f != nullptr);
    if (size > 0)
        FUZZ_CHECK(fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(fclose(f) == 0);
}

std::vector<std::string> split_words(const uint8_t *data, size_t size, size_t max_words) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size && words.size() < max_words; i++) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    // The text after the last NUL is a word even when empty: "a\0" gives "a" and "", and empty
    // input gives one empty word.
    if (words.size() < max_words && (!word.empty() || size == 0 || data[size - 1] == '\0'))
        words.push_back(word);
    return words;
}
