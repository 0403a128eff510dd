// SPDX-License-Identifier: GPL-2.0-or-later
// A journal socket the test owns, in place of the system journal's: what
// runpak and runpak-config send to the journal arrives there.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using JournalEntry = std::map<std::string, std::string>;

// A datagram socket at DIR/socket in place of the journal's: given as the
// run's journal_dir, it receives what runpak sends to the journal.
class StandInJournal {
  public:
    explicit StandInJournal(const std::string &dir) : dir_(dir) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir + "/socket";
        if (fd_ < 0 || path.size() >= sizeof addr.sun_path) {
            ADD_FAILURE() << "no socket for " << path;
            return;
        }
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            ADD_FAILURE() << "bind " << path << ": " << strerror(errno);
    }
    ~StandInJournal() {
        if (fd_ >= 0)
            close(fd_);
    }
    StandInJournal(const StandInJournal &) = delete;
    StandInJournal &operator=(const StandInJournal &) = delete;

    const std::string &dir() const { return dir_; }

    // The entries received so far, in the journal's native format: FIELD=value
    // lines, or FIELD, a line feed, a 64-bit little-endian size and the value.
    std::vector<JournalEntry> take() {
        std::vector<JournalEntry> entries;
        std::string buf(1 << 16, '\0');
        for (;;) {
            const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0)
                return entries;
            entries.push_back(parse(buf.substr(0, static_cast<size_t>(n))));
        }
    }

  private:
    static JournalEntry parse(const std::string &d) {
        JournalEntry e;
        size_t at = 0;
        while (at < d.size()) {
            const size_t nl = d.find('\n', at);
            const std::string line = d.substr(at, nl - at);
            if (const size_t eq = line.find('='); eq != std::string::npos) {
                e[line.substr(0, eq)] = line.substr(eq + 1);
                at = nl == std::string::npos ? d.size() : nl + 1;
                continue;
            }
            uint64_t size = 0;
            if (nl == std::string::npos || nl + 9 > d.size()) {
                ADD_FAILURE() << "malformed journal datagram";
                return e;
            }
            for (int i = 7; i >= 0; i--)
                size = size << 8 | static_cast<unsigned char>(d[nl + 1 + static_cast<size_t>(i)]);
            e[line] = d.substr(nl + 9, size);
            at = nl + 9 + size + 1;
        }
        return e;
    }

    std::string dir_;
    int fd_ = -1;
};
