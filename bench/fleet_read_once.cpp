// SPDX-License-Identifier: GPL-2.0-or-later
// Reads every discovery report of a reports directory once, with the reader
// runpak-fleet record imports them with, and records nothing: the baseline
// of the import's cost.
#include <cstdio>

#include "fleet/fleet_report.h"
#include "fleet/reports_dir.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fleet_read_once REPORTS_DIR\n");
        return 2;
    }
    std::string error;
    auto servers = list_servers(argv[1], &error);
    if (!servers) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    size_t adapters = 0;
    for (const std::string &host : *servers) {
        std::vector<FleetDevice> devices;
        if (read_fleet_report(std::string(argv[1]) + "/" + host + ".xml", &devices, &error))
            adapters += devices.size();
    }
    printf("read %zu reports (%zu adapters)\n", servers->size(), adapters);
    return 0;
}
