// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for the flash tool, installed as nic_fw/mstflint in a test's
// working directory. It answers queries and burns from the simulated server
// description nic_fw/server.conf beside it, and appends every argument list
// it receives to nic_fw/mstflint.calls.
//
//   mstflint -d ADDR q                           query
//   mstflint [-s] -y -d ADDR -i IMAGE b          burn
//   mstflint-standin --umockdev DESCRIPTION      print the umockdev device file

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "server_description.h"

namespace {

std::string g_dir; // directory holding this executable and its state

std::string own_path() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    buf.resize(size_t(n));
    const std::string deleted = " (deleted)";
    if (buf.size() > deleted.size() &&
        buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0)
        buf.resize(buf.size() - deleted.size());
    return buf;
}

void out(const std::string &s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
}

int fail(const std::string &message) {
    out("-E- " + message + "\n");
    return 1;
}

// One write per call with O_APPEND, so a line is never torn.
void record_call(const std::vector<std::string> &args) {
    std::string line = sim::encode_call(args) + "\n";
    int fd = open((g_dir + "/mstflint.calls").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

// The descriptors this process was started with, as "N=target" words,
// before it opens anything itself (only the listing's own one is left out).
std::vector<std::string> open_descriptors() {
    std::vector<std::string> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return {"unreadable"};
    for (dirent *e; (e = readdir(dir));) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(dir))
            continue;
        std::string target(4096, '\0');
        ssize_t n = readlink(("/proc/self/fd/" + name).c_str(), target.data(), target.size() - 1);
        target.resize(n > 0 ? size_t(n) : 0);
        fds.push_back(name.append("=").append(target));
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Appends "KIND N=target ..." to mstflint.fds: q for a query, b for a burn.
void record_descriptors(const std::string &kind, const std::vector<std::string> &fds) {
    std::vector<std::string> words = {kind};
    words.insert(words.end(), fds.begin(), fds.end());
    std::string line = sim::encode_call(words) + "\n";
    int fd =
        open((g_dir + "/mstflint.fds").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

int count_recorded_queries() {
    auto text = sim::read_file(g_dir + "/mstflint.calls");
    if (!text)
        return 0;
    int n = 0;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        auto args = sim::decode_call(text->substr(start, end - start));
        if (args.size() == 4 && args[1] == "-d" && args[3] == "q")
            ++n;
        start = end + 1;
    }
    return n;
}

std::string field(const std::string &label, const std::string &value, int column) {
    std::string line = label + ":";
    line.resize(std::max(line.size() + 1, size_t(column)), ' ');
    return line + value + "\n";
}

std::string cannot_open(const std::string &address) {
    return "Cannot open Device: " + address + ". No such device or address.";
}

// The function an address names, as the real tool reads it: "bb:dd.f" in
// domain 0000. A virtual function answers for its physical function's flash.
const sim::PciFunction *flash_of(const sim::ServerDescription &d, const std::string &address) {
    const sim::PciFunction *f = d.find(address);
    if (f && !f->physfn.empty())
        return d.find(f->physfn);
    return f;
}

// The labels the program relies on ("FW Version", "PSID") appear only on
// their own lines; nothing printed before them contains those words.
int query(const sim::ServerDescription &d, const std::string &address) {
    const sim::PciFunction *f = flash_of(d, address);
    if (f && f->query_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(f->query_delay_ms));
    if (!f || f->query_fail)
        return fail(cannot_open(address));
    const unsigned device_id = d.find(address)->device;
    const int c = f->column;
    std::string s;
    if (f->warning)
        s += "-W- Flash cache is stale, reading the device directly.\n";
    // Written as it goes: a line of hundreds of megabytes need not be held.
    const std::string dots(size_t{64} * 1024, '.');
    for (long left = 1024L * f->query_line_kb; left > 0; left -= long(dots.size()))
        std::fwrite(dots.data(), 1, std::min(size_t(left), dots.size()), stdout);
    if (f->query_line_kb > 0)
        s += "\n";
    for (int sector = 0; long(s.size()) < 1024L * f->query_noise_kb; ++sector) {
        s += sim::printed("-I- Reading flash sector 0x%06x ... OK\n", sector);
    }
    s += field("Image type", "FS2", c);
    if (f->fw)
        s += field("FW Version", *f->fw, c);
    s += field("FW Release Date", "12.3.2019", c);
    s += field("Rom Info", "type=PXE version=3.4.752 devid=" + std::to_string(device_id), c);
    s += std::string(size_t(c), ' ') + "type=UEFI version=14.11.45\n";
    s += field("Device ID", std::to_string(device_id), c);
    s += field("Description", "Node             Port1            Port2            Sys image", c);
    s += field("GUIDs", "N/A", c);
    s += field("MACs", "0002c9a1b2c3     0002c9a1b2c4", c);
    s += field("VSD", "", c);
    if (f->psid && f->end_at_psid) {
        std::string last = field("PSID", *f->psid, c);
        last.pop_back();
        out(s + last);
        return 0;
    }
    if (f->psid)
        s += field("PSID", *f->psid, c);
    s += field("Security Attributes", "N/A", c);
    out(s);
    return 0;
}

int burn(const sim::ServerDescription &d, const std::string &text, const std::string &address,
         const std::string &image_path) {
    const sim::PciFunction *f = flash_of(d, address);
    if (!f || f->query_fail)
        return fail(cannot_open(address));

    if (f->burn_signal) {
        out("Burning image " + image_path + " ...\n");
        std::fflush(stdout);
        std::signal(*f->burn_signal, SIG_DFL);
        std::raise(*f->burn_signal);
        return fail("signal " + std::to_string(*f->burn_signal) + " did not end the burn");
    }
    if (f->burn_status) {
        std::string t = f->burn_text;
        if (!t.empty() && t.back() != '\n')
            t += '\n';
        out(t);
        return *f->burn_status;
    }

    auto image_text = sim::read_file(image_path);
    if (!image_text)
        return fail("Cannot open " + image_path + ": No such file or directory");
    auto image = sim::parse_image(*image_text);
    if (!image)
        return fail("Invalid image file format: " + image_path);
    std::string board_psid = f->psid.value_or("");
    if (image->psid != board_psid)
        return fail("Burning FS2 image failed: PSID Mismatch. The PSID on flash (" + board_psid +
                    ") differs from the PSID in the given image (" + image->psid + ").");

    out("Reading image " + image_path + " - OK\n");
    out("    Current firmware on flash: " + f->fw.value_or("N/A") + "\n");
    out("    New firmware in image:     " + image->version + "\n");
    for (long done = 0; done < 1024L * f->burn_output_kb;) {
        std::string line =
            "Burning image for " + address + " - block " + std::to_string(done) + "\n";
        out(line);
        done += long(line.size());
    }
    if (f->burn_delay_ms > 0) {
        // Half written: a signal now would leave the flash as it was.
        out("Burning image for " + address + " - 50%\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(f->burn_delay_ms));
    }
    if (f->burn_hold) {
        // Held half way until the test releases it, however slow the run
        // around it (memcheck); bounded so a forgotten release cannot hang.
        out("Burning image for " + address + " - 50%\n");
        std::fflush(stdout);
        const std::string release = g_dir + "/burn.release";
        for (int waited = 0; access(release.c_str(), F_OK) != 0 && waited < 300000; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out("Burning image for " + address + " - 100%\n");
    out("Verifying - OK\n");
    // Progress is shown as it happens, before the flash is updated.
    std::fflush(stdout);

    // All functions of the device share one flash.
    std::string updated = text;
    for (const auto &other : d.functions) {
        if (other.domain != f->domain || other.bus != f->bus || other.dev != f->dev ||
            !other.physfn.empty())
            continue;
        auto next = sim::set_function_key(updated, other.address, "fw", image->version);
        if (next)
            updated = *next;
    }
    if (!sim::write_file_atomic(g_dir + "/server.conf", updated))
        return fail("Cannot update the flash state");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);

    if (args.size() == 3 && args[1] == "--umockdev") {
        std::string error;
        auto d = sim::read_description(args[2], &error);
        if (!d) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        out(sim::umockdev_device_file(*d));
        return 0;
    }

    std::vector<std::string> inherited = open_descriptors();
    std::string self = own_path();
    g_dir = self.substr(0, self.rfind('/'));
    record_call(args);
    record_descriptors(!args.empty() && args.back() == "q"   ? "q"
                       : !args.empty() && args.back() == "b" ? "b"
                                                             : "other",
                       inherited);

    std::string error;
    auto text = sim::read_file(g_dir + "/server.conf");
    auto d = text ? sim::parse_description(*text, &error) : std::nullopt;
    if (!d)
        return fail("Simulated server: " +
                    (text ? error : "cannot read " + g_dir + "/server.conf"));

    if (args.size() == 4 && args[1] == "-d" && args[3] == "q") {
        int rc = query(*d, args[2]);
        std::fflush(stdout);
        if (d->tool.remove_after_queries &&
            count_recorded_queries() >= *d->tool.remove_after_queries)
            unlink(self.c_str());
        if (d->tool.unexec_after_queries &&
            count_recorded_queries() >= *d->tool.unexec_after_queries)
            chmod(self.c_str(), 0644);
        return rc;
    }

    size_t i = (args.size() == 8 && args[1] == "-s") ? 2 : 1;
    if (args.size() == i + 6 && args[i] == "-y" && args[i + 1] == "-d" && args[i + 3] == "-i" &&
        args[i + 5] == "b")
        return burn(*d, *text, args[i + 2], args[i + 4]);

    return fail("Bad command line. Usage: mstflint -d <device> q | mstflint [-s] -y -d <device> -i "
                "<image> b");
}
