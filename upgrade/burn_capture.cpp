// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/burn_capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "cli/console.h"

// Fills the beginning first; what does not fit there goes to the end. With limits 10 and 8, 13
// bytes leave 10 in the head and 3 in the tail. Another 23 bytes are cut to their last 8 (15
// dropped), then the old 3 go as well: 18 dropped, 8 kept.
void BurnCapture::add(Stream stream, std::string_view text) {
    if (head_size_ < head_limit_) {
        const size_t n = std::min(text.size(), head_limit_ - head_size_);
        head_.push_back({stream, std::string(text.substr(0, n))});
        head_size_ += n;
        text.remove_prefix(n);
    }
    if (text.empty())
        return;
    if (text.size() > tail_limit_) {
        dropped_ += text.size() - tail_limit_;
        text.remove_prefix(text.size() - tail_limit_);
    }
    tail_.push_back({stream, std::string(text)});
    tail_size_ += text.size();
    // Drop whole pieces from the front while the rest still fills the tail,
    // then cut the first one down to what is left of the limit.
    while (tail_size_ - tail_.front().text.size() >= tail_limit_) {
        dropped_ += tail_.front().text.size();
        tail_size_ -= tail_.front().text.size();
        tail_.pop_front();
    }
    // What is still too much lies within the first piece. With a limit of 8, pieces of 5 and 6
    // bytes lose 3 from the first and become 2 and 6.
    if (tail_size_ > tail_limit_) {
        const size_t cut = tail_size_ - tail_limit_;
        tail_.front().text.erase(0, cut);
        tail_size_ -= cut;
        dropped_ += cut;
    }
}

std::vector<BurnCapture::Piece> BurnCapture::pieces() const {
    std::vector<Piece> all = head_;
    if (dropped_ > 0)
        all.push_back({Stream::out, gap_line()});
    all.insert(all.end(), tail_.begin(), tail_.end());
    return all;
}

std::string BurnCapture::gap_line() const {
    if (dropped_ == 0)
        return {};
    return format("\n[runpak: %llu bytes of the flash tool's output left out here]\n",
                  static_cast<unsigned long long>(dropped_));
}

std::string BurnCapture::text() const {
    std::string all;
    for (const Piece &p : pieces())
        all += p.text;
    return all;
}

std::string write_capture_file(const BurnCapture &capture) {
    std::string name = "/tmp/dataXXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    const std::string text = capture.text();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is tried again; a short one goes on from done.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // A write error may show only at close, so its result counts too.
    const bool closed = close(fd) == 0;
    // An incomplete file is removed, so a name returned stands for the whole text.
    if (done < text.size() || !closed) {
        unlink(name.c_str());
        return {};
    }
    return name;
}
