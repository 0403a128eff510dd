// SPDX-License-Identifier: GPL-2.0-or-later
// A scratch directory for one unit test: made fresh, optionally the working
// directory meanwhile (the program's paths are relative), holding the run's
// event log, and removed with the previous working directory restored.
#pragma once

#include <filesystem>
#include <string>

class ScratchDir {
  public:
    enum class Enter { Yes, No };

    explicit ScratchDir(const std::string &prefix, Enter enter = Enter::Yes);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &path() const { return dir_; }
    std::filesystem::path operator/(const std::string &name) const { return dir_ / name; }

    // Opens mstflint.log here as the run's event log (pmstflint_fout);
    // false when it cannot be opened.
    bool open_log(const char *mode = "a");
    std::string log() const;

  private:
    std::filesystem::path dir_, old_cwd_;
    bool entered_ = false;
};

// Contents of a file; "" when it cannot be read.
std::string read_text(const std::filesystem::path &path);
