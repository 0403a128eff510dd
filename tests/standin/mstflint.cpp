// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for the flash tool, installed as nic_fw/mstflint in a test's
// working directory. It answers queries and burns from the simulated server
// description nic_fw/server.conf beside it, and appends every argument list
// it receives to nic_fw/mstflint.calls.
//
//   mstflint -d ADDR q                           query
//   mstflint -i IMAGE q                          query of an image file
//   mstflint [-s] -y -d ADDR -i IMAGE b          burn (its start and end
//                                                go to nic_fw/mstflint.burns)
//   mstflint-standin --umockdev DESCRIPTION      print the umockdev device file

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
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
    if (!f->base_guid.empty())
        s += field("Base GUID", f->base_guid + "        4", c);
    else
        s += field("GUIDs", f->guid.empty() ? "N/A" : f->guid + " " + f->guid + " " + f->guid, c);
    const std::string mac =
        f->mac.empty() ? sim::printed("02%04x%02x%02x", f->domain, f->bus, f->dev) : f->mac;
    const std::string port1 = f->mac.empty() ? mac + "01" : mac;
    s += field("MACs", port1 + "     " + (f->mac.empty() ? mac + "02" : mac), c);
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

// What the tool reads from an image file: its version and PSID, laid out
// as a device query.
int query_image(const std::string &image_path) {
    auto image_text = sim::read_file(image_path);
    if (!image_text)
        return fail("Cannot open " + image_path + ": No such file or directory");
    auto image = sim::parse_image(*image_text);
    if (!image)
        return fail("Invalid image file format: " + image_path);
    if (image->query_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(image->query_delay_ms));
    std::string s = field("Image type", "FS2", 18);
    s += field("FW Version", image->version, 18);
    s += field("FW Release Date", "12.3.2019", 18);
    s += field("PSID", image->psid, 18);
    out(s);
    return 0;
}

long long now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// Appends "ADDRESS START END" (CLOCK_MONOTONIC, microseconds) to
// mstflint.burns when the burn ends, whichever way, so that a test can tell
// which burns overlapped.
class BurnTimes {
  public:
    explicit BurnTimes(std::string address) : address_(std::move(address)), start_(now_us()) {}
    ~BurnTimes() {
        std::string line =
            address_ + " " + std::to_string(start_) + " " + std::to_string(now_us()) + "\n";
        int fd = open((g_dir + "/mstflint.burns").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd < 0)
            return;
        ssize_t ignored = write(fd, line.data(), line.size());
        (void)ignored;
        close(fd);
    }
    BurnTimes(const BurnTimes &) = delete;
    BurnTimes &operator=(const BurnTimes &) = delete;

  private:
    std::string address_;
    long long start_;
};

int burn(const sim::ServerDescription &d, const std::string &address,
         const std::string &image_path) {
    BurnTimes times(address);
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

    // Burns of other devices may end meanwhile: their changes are read
    // again under a lock, so that none is lost.
    const int lock =
        open((g_dir + "/server.conf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        return fail("Cannot lock the flash state");
    auto now = sim::read_file(g_dir + "/server.conf");
    auto current = now ? sim::parse_description(*now, nullptr) : std::nullopt;
    if (!current) {
        close(lock);
        return fail("Cannot read the flash state");
    }
    // All functions of the device share one flash, and so do the devices
    // of one card (the same GUID).
    auto same_card = [&](const sim::PciFunction &o) {
        return (!f->guid.empty() && o.guid == f->guid) ||
               (!f->base_guid.empty() && o.base_guid == f->base_guid);
    };
    std::string updated = *now;
    for (const auto &other : current->functions) {
        if (!other.physfn.empty())
            continue;
        if ((other.domain != f->domain || other.bus != f->bus || other.dev != f->dev) &&
            !same_card(other))
            continue;
        auto next = sim::set_function_key(updated, other.address, "fw", image->version);
        if (next)
            updated = *next;
    }
    const bool written = sim::write_file_atomic(g_dir + "/server.conf", updated);
    close(lock);
    if (!written)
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

    if (args.size() == 4 && args[1] == "-i" && args[3] == "q") {
        int rc = query_image(args[2]);
        std::fflush(stdout);
        return rc;
    }

    size_t i = (args.size() == 8 && args[1] == "-s") ? 2 : 1;
    if (args.size() == i + 6 && args[i] == "-y" && args[i + 1] == "-d" && args[i + 3] == "-i" &&
        args[i + 5] == "b")
        return burn(*d, args[i + 2], args[i + 4]);

    return fail("Bad command line. Usage: mstflint -d <device> q | mstflint [-s] -y -d <device> -i "
                "<image> b");
}
