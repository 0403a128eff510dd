// SPDX-License-Identifier: GPL-2.0-or-later
#include "inventory/diagnostics_file.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

FILE *g_file = nullptr;
std::string g_name;
// Decides at closing whether the file is kept.
bool g_written = false;

void close_at_exit() {
    close_diagnostics_file();
}

} // namespace

std::string open_diagnostics_file() {
    close_diagnostics_file();
    // A static is initialized once, so the handler is registered on the first call only.
    static const bool registered = atexit(close_at_exit) == 0;
    (void)registered;
    const char *tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/dataXXXXXX";
    // Fills in the X's inside name itself. O_CLOEXEC keeps the descriptor out of programs started
    // later.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        g_file = fdopen(fd, "w");
        if (!g_file) {
            close(fd);
            unlink(name.c_str());
        }
    }
    if (!g_file) {
        printf("Not able to open this %s file\n", name.c_str());
        return name;
    }
    g_name = name;
    g_written = false;
    return name;
}

void diagnose(const std::string &text) {
    if (!g_file || text.empty())
        return;
    fputs(text.c_str(), g_file);
    // Flushed at once, so the text survives an abrupt end.
    fflush(g_file);
    g_written = true;
}

void close_diagnostics_file() {
    if (!g_file)
        return;
    fclose(g_file);
    // Makes a second close, such as the one at exit, do nothing.
    g_file = nullptr;
    if (!g_written)
        unlink(g_name.c_str());
    g_name.clear();
}
