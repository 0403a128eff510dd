// SPDX-License-Identifier: GPL-2.0-or-later
// A file replaced at once: written to a temporary file beside it and renamed
// over it, so a reader sees the old file or the whole new one, never a part.
#pragma once

#include <string>

class AtomicFile {
  public:
    // Creates the temporary file in the target's directory. ok() tells
    // whether that worked; error() says why not.
    explicit AtomicFile(const std::string &path);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string &temp_path() const { return temp_; }
    const std::string &error() const { return error_; }

    // Writes all of text at the current position; false (and error()) on failure.
    bool write(const std::string &text);
    // Flushes the data to disk, gives the file mode 0644 and renames it over
    // the target. False (and error()) on failure; the target is then unchanged.
    bool commit();

  private:
    bool fail(const std::string &what);

    std::string path_;
    std::string temp_;
    std::string error_;
    int fd_ = -1;
    bool committed_ = false;
};

// Replaces the file at path with text. False with *error on failure.
bool write_file_atomically(const std::string &path, const std::string &text, std::string *error);
