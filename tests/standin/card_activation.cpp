// SPDX-License-Identifier: GPL-2.0-or-later
#include "card_activation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace sim {
namespace {

std::string operstate_path(const PciFunction &f, const NetInterface &n) {
    // The seven-character form has no PCI domain: "04:00.0" becomes "0000:04:00.0", the name sysfs
    // uses for the device directory.
    const std::string name = f.address.size() == 7 ? "0000:" + f.address : f.address;
    return "/sys/bus/pci/devices/" + name + "/net/" + n.name + "/operstate";
}

void write_operstate(const std::string &path, const char *state) {
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out)
        return;
    std::fprintf(out, "%s\n", state);
    std::fclose(out);
}

} // namespace

ServerDescription card_state(std::string *text) {
    auto contents = read_file("nic_fw/server.conf");
    std::string error;
    // A missing file and a failed parse both end up as nullopt; for the missing file the error
    // text stays empty.
    auto d = contents ? parse_description(*contents, &error) : std::nullopt;
    if (!d) {
        std::fprintf(stderr, "stand-in: cannot read nic_fw/server.conf %s\n", error.c_str());
        std::exit(99);
    }
    *text = *contents;
    return *d;
}

void record_tool_call(const std::string &name, const std::vector<std::string> &args) {
    std::string line = encode_call(args) + "\n";
    int fd = open(("nic_fw/" + name + ".calls").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return;
    // The whole line goes out in one write on an O_APPEND descriptor, so calls running at once add
    // their records at the end, not over each other.
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

// The pointers refer into d.functions, so d must outlive the result and its list must not change
// meanwhile.
std::vector<const PciFunction *> card_functions(const ServerDescription &d, const PciFunction &f) {
    std::vector<const PciFunction *> card;
    for (const PciFunction &g : d.functions)
        if (g.physfn.empty() && g.domain == f.domain && g.bus == f.bus && g.dev == f.dev)
            card.push_back(&g);
    return card;
}

// The text must be the one d was parsed from: edits build up in a copy of it, which is written
// once at the end.
bool activate_card(const ServerDescription &d, const std::string &text, const PciFunction &f,
                   bool reset) {
    std::string updated = text;
    // The next-boot configuration takes effect with a firmware reset (unless
    // config_stays); a live patch leaves the device running as it is.
    if (reset && !f.config_stays)
        for (const PciFunction *g : card_functions(d, f))
            for (const auto &[key, value] : g->config) {
                // The value is default/current/next. With "0/4/8", next is "8" and deflt is "0",
                // so "0/8/8" is stored and the old current value 4 is dropped.
                const std::string next = value.substr(value.rfind('/') + 1);
                const std::string deflt = value.substr(0, value.find('/'));
                updated = set_function_key(updated, g->address, "cfg_" + key,
                                           deflt + "/" + next + "/" + next)
                              .value_or(updated);
            }
    // Configuration changes made above are still saved here, but health and running keep their old
    // values.
    if (f.stays_old)
        return write_file_atomic("nic_fw/server.conf", updated);
    for (const PciFunction *g : card_functions(d, f)) {
        // What the firmware's health reporters report once it runs.
        if (g->health_after)
            updated =
                set_function_key(updated, g->address, "health", *g->health_after).value_or(updated);
        if (g->fw && !f.stays_old)
            updated = set_function_key(updated, g->address, "running", *g->fw).value_or(updated);
    }
    // Unchanged text counts as success without a write.
    return updated == text || write_file_atomic("nic_fw/server.conf", updated);
}

void bounce_links(const ServerDescription &d, const PciFunction &f) {
    std::vector<std::string> dropped;
    for (const PciFunction *g : card_functions(d, f))
        for (const NetInterface &n : g->net) {
            const std::string path = operstate_path(*g, n);
            // Links that are not up are skipped, so the later restore cannot raise one that was
            // down before the reset.
            if (read_file(path).value_or("") != "up\n")
                continue;
            write_operstate(path, "down");
            dropped.push_back(path);
        }
    if (dropped.empty() || f.link_back_ms < 0)
        return;
    // Pending stdio output is flushed first so that the child does not inherit a copy of it.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return;
    // Detached, with nothing of the caller's open: runpak-activate reads
    // our output to its end and must not wait for this one.
    setsid();
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        if (dup2(null_fd, fd) < 0)
            _exit(1);
    // The second fork leaves a process that is not a session leader and whose parent has exited.
    if (fork() != 0)
        _exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(f.link_back_ms));
    for (const std::string &path : dropped)
        write_operstate(path, "up");
    // Ends the process here, so it never returns into the caller's code or runs its exit handlers.
    _exit(0);
}

} // namespace sim
