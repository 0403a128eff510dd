// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/sysfs.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "cli/console.h"

namespace {

// Reads a PCI device's identity from its sysfs directory, and tells whether that directory has a
// physfn entry.
const char *const kSysfsDevices = "/sys/bus/pci/devices";

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

} // namespace

// Returns 1 on an empty name or at the first file that cannot be opened; the outputs are written
// only after all four were opened.
int get_pci_info(const std::string &pbus_info, int *ppci_ven, int *ppci_dev, int *ppci_sub_ven,
                 int *ppci_sub_dev) {
    if (pbus_info.empty())
        return 1;
    const char *const names[4] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
    unsigned values[4] = {};
    for (int i = 0; i < 4; i++) {
        std::string path = std::string(kSysfsDevices) + "/" + pbus_info + "/" + names[i];
        std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "re"));
        if (!f) {
            // Saved at once, before later calls can change errno.
            int err = errno;
            fprintf(stderr, "ERROR: could not open %s (errno=%d), %s,%d\n", path.c_str(), err,
                    source_name(__FILE__), __LINE__);
            return 1;
        }
        // %x accepts the 0x prefix, so "0x1000" gives 4096. Text that is no number counts as 0,
        // not as a failure.
        if (fscanf(f.get(), "%x", &values[i]) != 1)
            values[i] = 0;
    }
    *ppci_ven = static_cast<int>(values[0]);
    *ppci_dev = static_cast<int>(values[1]);
    *ppci_sub_ven = static_cast<int>(values[2]);
    *ppci_sub_dev = static_cast<int>(values[3]);
    return 0;
}

bool has_physfn_link(const std::string &qualified) {
    if (qualified.empty())
        return false;
    struct stat st;
    std::string path = std::string(kSysfsDevices) + "/" + qualified + "/physfn";
    // lstat looks at the link itself, so one whose target is gone still counts.
    return lstat(path.c_str(), &st) == 0;
}
