// SPDX-License-Identifier: GPL-2.0-or-later
// What the flash tool printed during one burn, bounded: its beginning and
// its end are kept, the middle of a very long output is counted and
// dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class BurnCapture {
  public:
    enum class Stream { out, err };
    struct Piece {
        Stream stream;
        std::string text;
    };

    // Keeps the first head_limit and the last tail_limit bytes.
    explicit BurnCapture(size_t head_limit = size_t{64} << 10, size_t tail_limit = size_t{64} << 10)
        : head_limit_(head_limit), tail_limit_(tail_limit) {}

    void add(Stream stream, std::string_view text);

    // Bytes left out between the kept beginning and end.
    uint64_t dropped() const { return dropped_; }
    // The kept pieces in order: the beginning, then the end.
    std::vector<Piece> pieces() const;
    // Both streams as one text, with a line saying how much was left out
    // where the middle was dropped.
    std::string text() const;
    // The line that stands for the dropped middle, or "" when none was.
    std::string gap_line() const;

  private:
    size_t head_limit_, tail_limit_;
    size_t head_size_ = 0, tail_size_ = 0;
    std::vector<Piece> head_;
    std::deque<Piece> tail_;
    uint64_t dropped_ = 0;
};

// Writes the capture's text into a new file made from the template
// "/tmp/dataXXXXXX" (readable by the owner only) and returns its name; ""
// when it cannot be written (the file is then gone).
std::string write_capture_file(const BurnCapture &capture);
