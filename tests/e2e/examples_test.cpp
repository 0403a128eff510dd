// SPDX-License-Identifier: GPL-2.0-or-later
// The examples a newcomer starts from (examples/): the catalog and its
// digest list used as the repository of the demo server, and the
// collection's inventory as Ansible reads it.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "scenario.h"
#include "simulated_server.h"

namespace fs = std::filesystem;
using namespace scenario;

namespace {

const fs::path kSource = RUNPAK_SOURCE_DIR;

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The demo server with the example catalog, its digest list and the demo images.
void install_examples(SimulatedServer &s) {
    s.describe(slurp(kSource / "tests/fixtures/demo/server.conf"));
    s.write_catalog(slurp(kSource / "examples/NICFWData.xml"));
    s.write_file("nic_fw/SHA256SUMS", slurp(kSource / "examples/SHA256SUMS"));
    for (const fs::directory_entry &e : fs::directory_iterator(kSource / "tests/fixtures/demo"))
        if (e.path().extension() == ".bin")
            s.write_file("nic_fw/" + e.path().filename().string(), slurp(e.path()));
}

TEST(Examples, CatalogAndDigestListServeTheDemoServer) {
    SimulatedServer s("");
    install_examples(s);

    RunResult check = s.run_direct({RUNPAK_CATALOG_PATH, "check", "nic_fw/NICFWData.xml"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("3 entries, 2 identities, 0 errors, 0 warnings\n"), std::string::npos)
        << check.out;

    // The list names every image of the catalog, with the digest it has.
    RunResult sums = s.run_direct({"sh", "-c", "cd nic_fw && sha256sum --strict -c SHA256SUMS"});
    EXPECT_EQ(sums.exit_code, 0) << sums.out << sums.err;
    RunResult listing = s.run({"-c"});
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    EXPECT_EQ(listing.out.find("not in nic_fw/SHA256SUMS"), std::string::npos) << listing.out;

    // An upgrade from them burns the newest image, checked against the list.
    RunResult r = s.run({"-s"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
    const std::string line = slurp(kSource / "examples/SHA256SUMS");
    const std::string digest = line.substr(0, 64);
    ASSERT_NE(line.find(digest + "  fw-dual10g-2_9_1000.bin\n"), std::string::npos);
    EXPECT_EQ(entries_with(s, "[INFO]     ",
                           "image fw-dual10g-2_9_1000.bin, SHA-256 " + digest + ", result success")
                  .size(),
              1u)
        << s.log();
    EXPECT_TRUE(entries_with(s, "[ERROR]    ", "").empty()) << s.log();
}

TEST(Examples, InventoryAndVariablesAsAnsibleReadsThem) {
    SimulatedServer s("");
    // Ansible wants a UTF-8 locale; the test kit's is C.
    RunResult r =
        s.run_direct({"env", "LC_ALL=C.UTF-8", "ansible-inventory", "-i",
                      (kSource / "examples/inventory.yml").string(), "--host", "rack2-node01"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char *want :
         {"\"runpak_apply_rewrite\": true", "\"runpak_repository\": \"/srv/firmware\"",
          "\"runpak_package_deb\": \"/srv/packages/runpak_1.0.0_amd64.deb\""})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

} // namespace
