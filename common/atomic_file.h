// SPDX-License-Identifier: GPL-2.0-or-later
// A file replaced at once: written to a temporary file beside it and renamed
// over it, so a reader sees the old file or the whole new one, never a part.
// Every file runpak, runpak-catalog and runpak-fleet write goes through it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// What the name "-" is to the writer: a file of that name, or standard
// output for the commands that offer it.
enum class Dash { File, StandardOutput };

class AtomicFile {
  public:
    // Creates the temporary file in the target's directory. ok() tells
    // whether that worked; error() says why not, naming the target when
    // something other than a regular file is there (a FIFO, a device, a
    // socket, a symbolic link, a directory): that is never replaced. The
    // file gets mode on commit(); none: what a new file gets under the
    // process's umask. With Dash::StandardOutput, "-" is standard output:
    // the temporary file is made in $TMPDIR (or /tmp) and commit() copies it
    // there instead of renaming it.
    explicit AtomicFile(const std::string &path, std::optional<mode_t> mode = 0644,
                        Dash dash = Dash::File);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Makes commit() leave a target that already holds exactly the new
    // bytes as it is, its time included, so that an unchanged file does not
    // look new.
    void keep_when_unchanged() { keep_unchanged_ = true; }

    bool ok() const { return fd_ >= 0; }
    const std::string &temp_path() const { return temp_; }
    const std::string &error() const { return error_; }

    // Writes all of text at the current position; false (and error()) on
    // failure, a short write included (a full disk, a file-size limit).
    bool write(const std::string &text);
    // Flushes the data to disk, closes the file and renames it over the
    // target, each step checked, the target checked again to be no other
    // than a regular file or none. False (and error()) on failure; the target
    // is then unchanged and the temporary file removed.
    bool commit();

  private:
    // fail(): give_up() with what, the temporary file's name and errno's text.
    bool fail(const std::string &what);
    // Sets error() to why, removes the temporary file and returns false.
    bool give_up(const std::string &why);
    // Closes and removes the temporary file.
    void discard();
    bool copy_to_standard_output();
    // Whether the target is a regular file holding what was written.
    bool target_holds_the_same() const;

    std::string path_;
    std::string temp_;
    std::string error_;
    std::optional<mode_t> mode_;
    int fd_ = -1;
    bool to_standard_output_ = false;
    bool keep_unchanged_ = false;
    bool failed_ = false;
    bool committed_ = false;
};

// Replaces the file at path with text (mode 0644), as AtomicFile does. False
// with *error on failure.
bool write_file_atomically(const std::string &path, const std::string &text, std::string *error,
                           Dash dash = Dash::File);

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG instead
// of ending the process with SIGXFSZ, so that the writer can keep the old
// file and say so. A handler, not "ignore": the programs we start do not
// inherit it.
void catch_file_size_signal();
