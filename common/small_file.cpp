// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/small_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"

// Opens the file once and makes each check on that descriptor, so the file that is judged is the
// one that is read even if the name is replaced meanwhile. The size is tested before the first
// read and again after each chunk.
std::optional<std::string> read_small_file(const std::string &path, off_t limit,
                                           const std::string &name, std::string *why) {
    // The shift turns bytes into whole MiB for the message: 16777216 >> 20 is 16, while a limit
    // below 1 MiB would show as 0.
    const std::string too_large = name + " is larger than " + std::to_string(limit >> 20) + " MiB";
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        *why = "cannot read " + name + ": " + strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "cannot read " + name + ": not a regular file";
        return std::nullopt;
    }
    if (st.st_size > limit) {
        *why = too_large;
        return std::nullopt;
    }
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = "cannot read " + name + ": " + strerror(errno);
            return std::nullopt;
        }
        if (n == 0)
            return text;
        // The text exceeds the limit by at most one buffer, 65536 bytes, before the next test
        // refuses it.
        text.append(buf, static_cast<size_t>(n));
        if (static_cast<off_t>(text.size()) > limit) {
            *why = too_large;
            return std::nullopt;
        }
    }
}
