// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-catalog on simulated servers: its answers against what runpak itself
// lists, burns and reports.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "scenario.h"
#include "simulated_server.h"

namespace fs = std::filesystem;
using namespace scenario;

namespace {

const fs::path kDemo = fs::path(RUNPAK_SOURCE_DIR) / "tests/fixtures/demo";

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

RunResult checker(const SimulatedServer &s, const std::vector<std::string> &args) {
    std::vector<std::string> argv{RUNPAK_CATALOG_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return s.run_direct(argv);
}

// The demo server of tests/fixtures/demo: description, catalog and images.
void install_demo(SimulatedServer &s) {
    s.write_catalog(slurp(kDemo / "NICFWData.xml"));
    for (const fs::directory_entry &e : fs::directory_iterator(kDemo))
        if (e.path().extension() == ".bin")
            s.write_file("nic_fw/" + e.path().filename().string(), slurp(e.path()));
}

// The available versions runpak -c lists for an address, in its order.
std::vector<std::string> listed_versions(const std::string &out, const std::string &address) {
    std::vector<std::string> versions;
    std::regex row("\t\t +([0-9]+\\.[0-9]+\\.[0-9]+)\t\t" + address + "\n");
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it)
        versions.push_back((*it)[1]);
    return versions;
}

// A "rom" before "subdevid" overwrites the version of the entry before it.
// The checker says so, and runpak's listing, report and burn show exactly
// that: line 3 then offers 2.9.1000 with a.bin, which holds 2.7.1000.
TEST(CatalogCheck, RomBeforeSubdevidIsWhatRunpakThenLists) {
    SimulatedServer s(adapter("04:00.0", "2.8.1000", "MT_1"));
    s.write_catalog(
        catalog({entry("MT_1", "2.7.1000", "a.bin"),
                 "  <fw name=\"Dual-port 56Gb VPI adapter\" venid=\"15B3\" devid=\"1003\" "
                 "subvenid=\"15B3\" PSID=\"MT_1\" rom=\"2.9.1000\" subdevid=\"0050\" "
                 "fwFile=\"b.bin\"/>\n"}));
    s.add_image("a.bin", "MT_1", "2.7.1000");
    s.add_image("b.bin", "MT_1", "2.9.1000");

    RunResult c = checker(s, {"check"});
    EXPECT_EQ(c.exit_code, 2) << c.out << c.err;
    EXPECT_NE(c.out.find("line 3: 15B3-1003-MT_1 2.9.1000 a.bin\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("line 4: 15B3-1003-MT_1 - b.bin\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("  line 4: error rom-before-subdevid: \"rom\" comes before \"subdevid\", "
                         "so runpak writes \"2.9.1000\" into the entry read last before it "
                         "(line 3)."),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("  line 4: error no-rom: "), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("2 entries, 1 identities, 2 errors, 0 warnings\n"), std::string::npos)
        << c.out;

    // runpak lists line 3's entry as 2.9.1000 and line 4's, without a
    // version, as 0.0.0; 2.7.1000 is gone.
    RunResult l = s.run({"-c"});
    EXPECT_EQ(l.exit_code, 0) << l.err;
    EXPECT_EQ(listed_versions(l.out, "04:00.0"), (std::vector<std::string>{"0.0.0", "2.9.1000"}))
        << l.out;

    ASSERT_EQ(s.run({"-d"}).exit_code, 0);
    RunResult m = checker(s, {"match", "nicdiscovery.xml"});
    EXPECT_EQ(m.exit_code, 0) << m.out << m.err;
    EXPECT_EQ(m.out, "device 04:00.0: 15B3-1003-MT_1, installed 2.8.1000\n"
                     "  entry line 3 (2.9.1000, a.bin)\n"
                     "  entry line 4 (no version, b.bin)\n"
                     "  upgrade run would burn line 3 (2.9.1000, a.bin)\n"
                     "  report-driven update (report names version \"2.9.1000\") burns line 3 "
                     "(2.9.1000, a.bin)\n"
                     "1 devices, 1 with a matching entry, 0 without\n");

    // The upgrade run chooses a.bin for "2.9.1000", as both said, but asks
    // the image itself before the burn: it holds 2.7.1000, and is not burnt.
    RunResult u = s.run({"-s"});
    EXPECT_EQ(u.exit_code, 2) << u.out << s.log();
    EXPECT_TRUE(s.burn_calls().empty()) << s.log();
    EXPECT_EQ(s.image_query_calls(),
              (std::vector<std::vector<std::string>>{{"mstflint", "-i", "./nic_fw/a.bin", "q"}}));
    EXPECT_NE(s.log().find("[ERROR]     "), std::string::npos);
    EXPECT_NE(s.log().find("Not burning ./nic_fw/a.bin to 04:00.0: the image holds version "
                           "2.7.1000, the catalog entry chosen says 2.9.1000\n"),
              std::string::npos)
        << s.log();
    EXPECT_EQ(s.installed_version("04:00.0"), "2.8.1000");
}

TEST(CatalogCheck, DemoCatalogIsCleanInTextAndJson) {
    SimulatedServer s("");
    install_demo(s);
    RunResult r = checker(s, {"check"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "line 3: 15B3-1003-MT_1090120019 2.9.1000 fw-dual10g-2_9_1000.bin\n"
                     "line 4: 15B3-1003-MT_1090120019 2.8.1000 fw-dual10g-2_8_1000.bin\n"
                     "line 5: 15B3-1007-MT_1090111023 2.42.5000 fw-dual40g-2_42_5000.bin\n"
                     "3 entries, 2 identities, 0 errors, 0 warnings\n");
    EXPECT_EQ(r.err, "");

    RunResult j = checker(s, {"check", "--json", "nic_fw/NICFWData.xml"});
    EXPECT_EQ(j.exit_code, 0);
    s.write_file("check.json", j.out);
    RunResult q = s.run_direct(
        {"jq", "-r",
         "[.status, .counts.entries, .counts.identities, .counts.errors, .counts.warnings, "
         "(.findings | length), (.elements | map(.line) | join(\",\")), .elements[2].image] | "
         "join(\" \")",
         "check.json"});
    EXPECT_EQ(q.exit_code, 0) << q.err << j.out;
    EXPECT_EQ(q.out, "0 3 2 0 0 0 3,4,5 fw-dual40g-2_42_5000.bin\n");
}

// The catalogs the end-to-end tests build are clean too, with their images.
TEST(CatalogCheck, TestCatalogsAreClean) {
    SimulatedServer s("");
    s.write_catalog(catalog({entry("MT_1090120019", "2.9.1000", "fw-new.bin"),
                             entry("MT_1090120019", "2.7.1000", "fw-old.bin"),
                             entry("MT_2", "1.0.0", "fw-other.bin", "Another adapter")}));
    for (const char *image : {"fw-new.bin", "fw-old.bin", "fw-other.bin"})
        s.add_image(image, "MT_1090120019", "2.9.1000");
    RunResult r = checker(s, {"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("3 entries, 2 identities, 0 errors, 0 warnings\n"), std::string::npos);
}

// Warnings alone give 1; an unreadable catalog 3, with the reason, and the
// JSON document says the same.
TEST(CatalogCheck, StatusForWarningsAndUnreadableCatalogs) {
    SimulatedServer s("");
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "n/a")}));
    RunResult w = checker(s, {"check"});
    EXPECT_EQ(w.exit_code, 1) << w.out;
    EXPECT_NE(w.out.find("  line 3: warning fwfile-na: "), std::string::npos) << w.out;

    RunResult missing = checker(s, {"check", "nic_fw/none.xml"});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "runpak-catalog: cannot read nic_fw/none.xml: No such file or directory\n");
    RunResult json = checker(s, {"check", "--json", "nic_fw/none.xml"});
    EXPECT_EQ(json.exit_code, 3);
    EXPECT_EQ(json.out, "{\"catalog\":\"nic_fw/none.xml\",\"status\":3,\"error\":\"No such file "
                        "or directory\"}\n");

    RunResult usage = checker(s, {"check", "--bogus"});
    EXPECT_EQ(usage.exit_code, 64) << "the usage status of the new executables";
    EXPECT_NE(usage.err.find("unknown option --bogus"), std::string::npos) << usage.err;
}

// An entry named after the board code name: -u burns whatever image
// ./getmlnxinfo names for the board, so neither its version nor its file
// is the catalog's. check marks it with an info (no change of status), and
// match says which entry's image is resolved that way.
TEST(CatalogCheck, BoardImageEntriesAreNamed) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
    s.write_catalog(catalog(
        {entry("MT_1", "2.9.1000", "fw-Calvera-a.bin"), entry("MT_1", "2.8.1000", "a.bin")}));
    s.add_image("a.bin", "MT_1", "2.8.1000");
    s.add_image("fw-Calvera-a.bin", "MT_1", "2.9.1000");
    const std::string info = "  line 3: info board-image: image name \"fw-Calvera-a.bin\" contains "
                             "\"Calvera\": a report-driven update (-u) burns instead the image "
                             "that ./getmlnxinfo names for the board on each server, whose version "
                             "the catalog does not show. Make sure the tool's images for PSID "
                             "\"MT_1\" are of version \"2.9.1000\".\n";
    RunResult c = checker(s, {"check"});
    EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
    EXPECT_NE(c.out.find("line 3: 15B3-1003-MT_1 2.9.1000 fw-Calvera-a.bin\n" + info),
              std::string::npos)
        << c.out;
    EXPECT_EQ(c.out.find("line 4: info"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("2 entries, 1 identities, 0 errors, 0 warnings\n"), std::string::npos);
    RunResult j = checker(s, {"check", "--json"});
    EXPECT_EQ(j.exit_code, 0);
    EXPECT_NE(j.out.find("{\"line\":3,\"severity\":\"info\",\"code\":\"board-image\""),
              std::string::npos)
        << j.out;

    ASSERT_EQ(s.run({"-d"}).exit_code, 0);
    RunResult m = checker(s, {"match", "nicdiscovery.xml"});
    EXPECT_EQ(m.exit_code, 0) << m.out << m.err;
    EXPECT_EQ(m.out, "device 04:00.0: 15B3-1003-MT_1, installed 2.7.1000\n"
                     "  entry line 3 (2.9.1000, fw-Calvera-a.bin)\n"
                     "  entry line 4 (2.8.1000, a.bin)\n"
                     "  upgrade run would burn line 3 (2.9.1000, fw-Calvera-a.bin)\n"
                     "  report-driven update (report names version \"2.9.1000\") burns line 3 "
                     "(2.9.1000, fw-Calvera-a.bin)\n"
                     "  the image of line 3 is resolved on the server: ./getmlnxinfo names it "
                     "for the board, and its own version is what is burnt\n"
                     "1 devices, 1 with a matching entry, 0 without\n");
}

// A report of the demo server: every device matches, each run's entry named.
// Then the catalog loses the 40GbE board's entry to a typo in its PSID and
// the 10GbE boards' to a lower-case device ID: match names the closest lines.
TEST(CatalogCheck, MatchOnTheDemoServersReport) {
    SimulatedServer s(slurp(kDemo / "server.conf"));
    install_demo(s);
    RunResult d = s.run({"-d"});
    ASSERT_EQ(d.exit_code, 0) << d.out << d.err;

    RunResult m = checker(s, {"match", "nicdiscovery.xml"});
    EXPECT_EQ(m.exit_code, 0) << m.out << m.err;
    const std::string ten_g =
        "  entry line 3 (2.9.1000, fw-dual10g-2_9_1000.bin)\n"
        "  entry line 4 (2.8.1000, fw-dual10g-2_8_1000.bin)\n"
        "  upgrade run would burn line 3 (2.9.1000, fw-dual10g-2_9_1000.bin)\n";
    const std::string ten_g_update = "  report-driven update (report names version \"2.9.1000\") "
                                     "burns line 3 (2.9.1000, fw-dual10g-2_9_1000.bin)\n";
    // 05:00.0 runs a newer firmware: its report asks for a downgrade.
    EXPECT_EQ(m.out, "device 04:00.0: 15B3-1003-MT_1090120019, installed 2.7.1000\n" + ten_g +
                         ten_g_update +
                         "device 05:00.0: 15B3-1003-MT_1090120019, installed 2.9.1200\n" + ten_g +
                         ten_g_update +
                         "device 81:00.0: 15B3-1007-MT_1090111023, installed 2.42.5000\n"
                         "  entry line 5 (2.42.5000, fw-dual40g-2_42_5000.bin)\n"
                         "  upgrade run would burn line 5 (2.42.5000, fw-dual40g-2_42_5000.bin)\n"
                         "  report-driven update (report names version \"2.42.5000\") burns "
                         "line 5 (2.42.5000, fw-dual40g-2_42_5000.bin)\n"
                         "3 devices, 3 with a matching entry, 0 without\n");

    std::string broken = slurp(kDemo / "NICFWData.xml");
    broken.replace(broken.find("MT_1090111023"), 13, "MT_109011l023");
    broken.replace(broken.find("devid=\"1003\""), 12, "devid=\"100a\"");
    s.write_catalog(broken);
    m = checker(s, {"match", "nicdiscovery.xml"});
    EXPECT_EQ(m.exit_code, 1) << m.out << m.err;
    EXPECT_NE(m.out.find("device 81:00.0: 15B3-1007-MT_1090111023, installed 2.42.5000\n"
                         "  no matching entry: runpak finds no image for it\n"
                         "  closest: line 5 15B3-1007-MT_109011l023: PSID differs: "
                         "\"MT_109011l023\" in the catalog, \"MT_1090111023\" on the device\n"),
              std::string::npos)
        << m.out;
    // Line 3 no longer matches, line 4 still does.
    EXPECT_NE(m.out.find("device 04:00.0: 15B3-1003-MT_1090120019, installed 2.7.1000\n"
                         "  entry line 4 (2.8.1000, fw-dual10g-2_8_1000.bin)\n"),
              std::string::npos)
        << m.out;
    EXPECT_NE(m.out.find("3 devices, 2 with a matching entry, 1 without\n"), std::string::npos);

    RunResult missing = checker(s, {"match", "none.xml"});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.err, "runpak-catalog: cannot read none.xml: No such file or directory\n");
}

// With nic_fw/SHA256SUMS beside the catalog, an image it has no line for is
// an error, and runpak indeed refuses to burn it; without the list, nothing.
TEST(CatalogCheck, ImagesTheDigestListDoesNotName) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1") +
                      adapter("05:00.0", "2.7.1000", "MT_2"));
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-a.bin"),
                             entry("MT_2", "2.9.1000", "fw b.bin", "Another adapter")}));
    s.add_image("fw-a.bin", "MT_1", "2.9.1000");
    s.add_image("fw b.bin", "MT_2", "2.9.1000");
    RunResult clean = checker(s, {"check"});
    EXPECT_EQ(clean.exit_code, 0) << clean.out;

    ASSERT_EQ(
        s.run_direct({"sh", "-c", "cd nic_fw && sha256sum 'fw b.bin' > SHA256SUMS"}).exit_code, 0);
    RunResult c = checker(s, {"check"});
    EXPECT_EQ(c.exit_code, 2) << c.out;
    EXPECT_NE(c.out.find("  line 3: error image-not-in-sha256sums: image \"fw-a.bin\" has no line "
                         "in nic_fw/SHA256SUMS: runpak refuses to burn it"),
              std::string::npos)
        << c.out;
    EXPECT_EQ(c.out.find("line 4: error"), std::string::npos) << "fw b.bin is listed\n" << c.out;
    EXPECT_NE(c.out.find("2 entries, 2 identities, 1 errors, 0 warnings\n"), std::string::npos)
        << c.out;

    RunResult u = s.run({"-s"});
    EXPECT_EQ(u.exit_code, 2);
    ASSERT_EQ(s.burn_calls().size(), 1u) << s.log();
    EXPECT_EQ(s.burn_calls()[0][s.burn_calls()[0].size() - 2], "./nic_fw/fw b.bin");
}

} // namespace
