// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/adapter_reading.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "activate/devlink.h"
#include "cli/console.h"
#include "common/flash_query.h"
#include "common/job_count.h"
#include "common/small_file.h"
#include "common/sysfs.h"

namespace {

// Gathers what can be learnt of each adapter from devlink, PCI data, sysfs and mstconfig, with
// several adapters read in parallel. Each worker thread takes the next card and fills that card's
// reading; a virtual function limit that cannot be read is left empty and does not stop the rest.
std::optional<long> sriov_totalvfs(const std::string &qualified) {
    std::string why;
    const std::optional<std::string> text =
        read_small_file("/sys/bus/pci/devices/" + qualified + "/sriov_totalvfs", off_t{1} << 20,
                        "sriov_totalvfs", &why);
    if (!text || text->empty())
        return std::nullopt;
    char *end = nullptr;
    const long n = strtol(text->c_str(), &end, 10);
    // The number must fill the first line: "8\n" gives 8, while "8x", "-1" and text without digits
    // give nullopt.
    if (end == text->c_str() || (*end != '\n' && *end != '\0') || n < 0)
        return std::nullopt;
    return n;
}

} // namespace

AdapterReading read_adapter(const std::string &qualified, const ConfigTools &tools) {
    AdapterReading r;
    r.address = qualified;
    const DevlinkInfo info = devlink_info(tools.devlink, qualified);
    r.psid = info.psid;
    int vendor = 0, device = 0, sub_vendor = 0, sub_device = 0;
    if (get_pci_info(qualified, &vendor, &device, &sub_vendor, &sub_device) == 0)
        r.device = format("%04X", static_cast<unsigned>(device));
    r.max_vfs = sriov_totalvfs(qualified);
    r.config = query_config(tools.mstconfig, qualified);
    return r;
}

std::vector<AdapterReading> read_adapters(const std::vector<std::string> &cards,
                                          const ConfigTools &tools) {
    // Sized before the threads start: each worker writes only its card's element, so no lock is
    // needed and results keep the order of cards.
    std::vector<AdapterReading> readings(cards.size());
    const size_t jobs = std::min(cards.size(), job_count("RUNPAK_QUERY_JOBS", QUERY_JOBS_DEFAULT,
                                                         QUERY_JOBS_MAX, "queries"));
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            // The atomic increment gives each index to one worker. With 3 cards and 2 workers, 0,
            // 1 and 2 are read, and drawing 3 or 4 ends a worker.
            for (size_t i; (i = next++) < cards.size();)
                readings[i] = read_adapter(cards[i], tools);
        });
    // The workers hold references to this function's locals, so all must end before it returns.
    for (std::thread &w : workers)
        w.join();
    return readings;
}
