// SPDX-License-Identifier: GPL-2.0-or-later
#include "scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "cli/event_log.h"

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string &prefix, Enter enter) {
    // Tools and files here are used as root: none may be group-writable.
    umask(022);
    // mkdtemp replaces the six X in place, so tmpl holds the real directory name afterwards:
    // prefix "log" gives something like /tmp/log_a1B2c3.
    std::string tmpl = (fs::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (!mkdtemp(tmpl.data()))
        throw fs::filesystem_error("mkdtemp", tmpl,
                                   std::error_code(errno, std::generic_category()));
    dir_ = tmpl;
    if (enter == Enter::Yes) {
        // The old directory is noted before the change, and entered_ is set only after it worked.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        entered_ = true;
    }
}

ScratchDir::~ScratchDir() {
    // The log is closed first, as it may lie in the directory about to go.
    if (pmstflint_fout) {
        fclose(pmstflint_fout);
        pmstflint_fout = nullptr;
    }
    // Errors are collected here and ignored: a destructor must not throw.
    std::error_code ec;
    if (entered_)
        fs::current_path(old_cwd_, ec);
    fs::remove_all(dir_, ec);
}

bool ScratchDir::open_log(const char *mode) {
    pmstflint_fout = fopen((dir_ / "mstflint.log").c_str(), mode);
    return pmstflint_fout != nullptr;
}

std::string ScratchDir::log() const {
    return read_text(dir_ / "mstflint.log");
}

std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
