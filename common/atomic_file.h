// SPDX-License-Identifier: GPL-2.0-or-later
// A file replaced at once: written to a temporary file beside it and renamed
// over it, so a reader sees the old file or the whole new one, never a part.
// Every file runpak, runpak-catalog and runpak-fleet write goes through it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

class AtomicFile {
  public:
    // Creates the temporary file in the target's directory. ok() tells
    // whether that worked; error() says why not. The file gets mode on
    // commit(); none: what a new file gets under the process's umask.
    explicit AtomicFile(const std::string &path, std::optional<mode_t> mode = 0644);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &temp_path() const { return temp_; }
    const std::string &error() const { return error_; }

    // Writes all of text at the current position; false (and error()) on
    // failure, a short write included (a full disk, a file-size limit).
    bool write(const std::string &text);
    // Flushes the data to disk, closes the file and renames it over the
    // target, each step checked. False (and error()) on failure; the target
    // is then unchanged and the temporary file removed.
    bool commit();

  private:
    bool fail(const std::string &what);

    std::string path_;
    std::string temp_;
    std::string error_;
    std::optional<mode_t> mode_;
    int fd_ = -1;
    bool failed_ = false;
    bool committed_ = false;
};

// Replaces the file at path with text (mode 0644). False with *error on failure.
bool write_file_atomically(const std::string &path, const std::string &text, std::string *error);

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG instead
// of ending the process with SIGXFSZ, so that the writer can keep the old
// file and say so. A handler, not "ignore": the programs we start do not
// inherit it.
void catch_file_size_signal();
