// The least an inventory must cost: the flash tool's two queries per vendor
// port, run through the shell and read to the end, one after another.
//
//   query_baseline ADDRESS...    (run in the working directory of runpak)

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    char buf[4096];
    for (int i = 1; i < argc; i++) {
        std::string command = std::string("./nic_fw/mstflint -d ") + argv[i] + " q 2>&1";
        for (int query = 0; query < 2; query++) {
            FILE *pipe = popen(command.c_str(), "r");
            if (!pipe) {
                perror("popen");
                return 1;
            }
            while (fgets(buf, sizeof buf, pipe))
                ;
            pclose(pipe);
        }
    }
    return 0;
}
