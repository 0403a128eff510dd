// SPDX-License-Identifier: GPL-2.0-or-later
// The real program on the machine the tests run on: no umockdev, no stand-ins.
// Without the vendor's adapters, -c in an empty directory lists the machine's
// network functions, says of each that it is not the vendor's, and ends with
// status 0. What the list must hold is read from /sys/bus/pci/devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "simulated_server.h"

namespace fs = std::filesystem;

namespace {

const char *const kDevices = "/sys/bus/pci/devices";

struct Seen {
    std::vector<std::string> addresses; // one per device, as runpak writes them, in its order
    bool vendor_adapter = false;        // a network function of vendor 15b3
};

unsigned read_hex(const fs::path &file) {
    std::ifstream in(file);
    unsigned value = 0;
    in >> std::hex >> value;
    return value;
}

// The network functions of the four classes, reduced as runpak reduces them:
// the PCI domain dropped, sorted, one entry per bus and device.
Seen network_functions() {
    Seen seen;
    std::vector<std::string> all;
    for (const fs::directory_entry &e : fs::directory_iterator(kDevices)) {
        unsigned cls = read_hex(e.path() / "class") >> 8;
        if (cls != 0x0c06 && cls != 0x0200 && cls != 0x0280 && cls != 0x0207)
            continue;
        if (read_hex(e.path() / "vendor") == 0x15b3)
            seen.vendor_adapter = true;
        unsigned domain = 0, bus = 0, dev = 0, func = 0;
        std::string name = e.path().filename();
        if (sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &bus, &dev, &func) != 4) {
            ADD_FAILURE() << "unexpected sysfs entry " << name;
            continue;
        }
        char address[16];
        int n = snprintf(address, sizeof address, "%02x:%02x.%u", bus, dev, func);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof address) {
            ADD_FAILURE() << "unexpected sysfs entry " << name;
            continue;
        }
        all.push_back(address);
    }
    std::sort(all.begin(), all.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const std::string &a : all)
        if (seen.addresses.empty() || strncasecmp(seen.addresses.back().c_str(), a.c_str(), 5) != 0)
            seen.addresses.push_back(a);
    return seen;
}

// The text as a regular expression that matches exactly it.
std::string literal(const std::string &text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with these arguments in dir, without umockdev.
RunResult run_in(const fs::path &dir, const std::vector<std::string> &args) {
    RunResult r;
    fs::path out = dir.parent_path() / "stdout", err = dir.parent_path() / "stderr";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        if (dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        // Its diagnostics file goes with the directory, not into the machine's /tmp.
        setenv("TMPDIR", dir.parent_path().c_str(), 1);
        std::vector<char *> argv;
        std::string program = SimulatedServer::runpak_path();
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) {
        ADD_FAILURE() << "cannot run " << SimulatedServer::runpak_path();
        return r;
    }
    if (WIFEXITED(ws))
        r.exit_code = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws))
        r.term_signal = WTERMSIG(ws);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

class TempDir {
  public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "runpak-real-XXXXXX").string();
        if (mkdtemp(templ.data()))
            root_ = templ;
        fs::create_directory(root_ / "work");
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path work() const { return root_ / "work"; }

  private:
    fs::path root_;
};

TEST(RealMachine, ListsTheNetworkFunctionsAsOtherVendors) {
    if (!fs::is_directory(kDevices))
        GTEST_SKIP() << "this machine shows no PCI bus in " << kDevices;
    Seen seen = network_functions();
    if (seen.vendor_adapter)
        GTEST_SKIP() << "this machine has adapters of vendor 15b3: runpak would query them "
                        "through a flash tool that is not here";

    TempDir dir;
    RunResult r = run_in(dir.work(), {"-c"});
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

    const std::string rule(98, '#');
    const std::string banner_start = "\n" + rule + "\nFerrowave\n";
    ASSERT_EQ(r.out.compare(0, banner_start.size(), banner_start), 0) << r.out;
    size_t end = r.out.find(rule + "\n\n", banner_start.size());
    ASSERT_NE(end, std::string::npos) << r.out;
    std::string rest = r.out.substr(end + rule.size() + 2);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(rest, m, std::regex("please check (/\\S*/data[A-Za-z0-9]{6})\n")))
        << rest;
    // No query was made, so nothing was diagnosed and the file is gone.
    const std::string diagnostics = m[1];
    EXPECT_FALSE(fs::exists(diagnostics)) << diagnostics;

    std::string expected;
    if (seen.addresses.empty())
        expected = "NO Interface Found\n";
    expected += "List of Network Adapters detected on the Server.................\n";
    std::string listed;
    for (size_t i = 0; i < seen.addresses.size(); i++)
        listed += literal("[" + std::to_string(i) + "] " + seen.addresses[i] + " ") + "[^\n]+\n";
    std::string not_ours;
    for (const std::string &a : seen.addresses)
        not_ours += literal("Interface " + a + " is not Mellanox one.\n");
    std::regex shape(
        literal(expected) + listed +
        literal("\nIf PSID or FW_Version is not found for some interfaces, please check ") +
        literal(m[1]) + "\n\n" + not_ours);
    EXPECT_TRUE(std::regex_match(rest, shape)) << rest;

    // Nothing but the "no interface" complaint on standard error, and an
    // empty event log: no adapter was the vendor's, no catalog was needed.
    if (seen.addresses.empty()) {
        EXPECT_NE(r.err.find("FWUPG_ERROR: get_interface_list filed RC = 1"), std::string::npos)
            << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(slurp(dir.work() / "mstflint.log"), "");
    std::vector<std::string> left;
    for (const fs::directory_entry &e : fs::directory_iterator(dir.work()))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"mstflint.log"});
}

} // namespace
