// SPDX-License-Identifier: GPL-2.0-or-later
// The least an inventory must cost: the flash tool's queries, run through
// the shell and read to the end, and nothing else.
//
//   query_baseline [--per-port N] [--jobs J] ADDRESS...
//
// N queries per address (default 2, the old design's one per label), J of
// them at a time (default 1: one after another). Run in runpak's working
// directory.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    int per_port = 2;
    size_t jobs = 1;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--per-port") == 0)
            per_port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--jobs") == 0)
            jobs = static_cast<size_t>(atoi(argv[i + 1]));
        else
            break;
    }
    std::vector<std::string> commands;
    for (; i < argc; i++)
        for (int q = 0; q < per_port; q++)
            commands.push_back(std::string("./nic_fw/mstflint -d ") + argv[i] + " q 2>&1");

    // In rounds of `jobs` queries: all of a round started, then each read to
    // its end. With queries of equal length this is as fast as any schedule.
    char buf[4096];
    for (size_t start = 0; start < commands.size(); start += jobs) {
        std::vector<FILE *> round;
        for (size_t k = start; k < commands.size() && k < start + jobs; k++) {
            FILE *pipe = popen(commands[k].c_str(), "r");
            if (!pipe) {
                perror("popen");
                return 1;
            }
            round.push_back(pipe);
        }
        for (FILE *pipe : round) {
            while (fgets(buf, sizeof buf, pipe))
                ;
            pclose(pipe);
        }
    }
    return 0;
}
