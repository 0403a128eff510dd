// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for the image information tool, installed as ./getmlnxinfo in a
// test's working directory. Accepts exactly "getmlnxinfo imgfile ADDR" and
// answers from getmlnxinfo.conf beside it, one line per address:
//   04:00.0 status=0 out=srv1#fw-board.bin%20more%0A
//   *       status=0 out=0%0A            (any other address)
// "out" is printed exactly as decoded (percent escapes, see
// server_description.h), then the tool ends with "status".
// Every argument list is appended to getmlnxinfo.calls beside it.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "server_description.h"

namespace {

std::string own_dir() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return ".";
    buf.resize(size_t(n));
    return buf.substr(0, buf.rfind('/'));
}

void record_call(const std::string &dir, const std::vector<std::string> &args) {
    std::string line = sim::encode_call(args) + "\n";
    int fd = open((dir + "/getmlnxinfo.calls").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

struct Answer {
    std::string out;
    int status = 0;
};

// The answer for that address, else the "*" one, else none.
bool find_answer(const std::string &conf, const std::string &address, Answer *answer) {
    std::istringstream in(conf);
    bool have_default = false;
    Answer fallback;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string who;
        if (!(words >> who) || who[0] == '#')
            continue;
        Answer a;
        for (std::string w; words >> w;) {
            if (w.rfind("out=", 0) == 0)
                a.out = sim::percent_decode(w.substr(4));
            if (w.rfind("status=", 0) == 0)
                a.status = std::atoi(w.c_str() + 7);
        }
        if (who == address) {
            *answer = a;
            return true;
        }
        if (who == "*" && !have_default)
            fallback = a, have_default = true;
    }
    if (have_default)
        *answer = fallback;
    return have_default;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::string dir = own_dir();
    record_call(dir, args);

    if (args.size() != 3 || args[1] != "imgfile") {
        std::printf("-E- Usage: getmlnxinfo imgfile <device>\n");
        return 1;
    }
    auto conf = sim::read_file(dir + "/getmlnxinfo.conf");
    Answer a;
    if (!conf || !find_answer(*conf, args[2], &a)) {
        std::printf("-E- No image information for %s\n", args[2].c_str());
        return 1;
    }
    std::fwrite(a.out.data(), 1, a.out.size(), stdout);
    return a.status;
}
