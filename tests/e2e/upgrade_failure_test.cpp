// SPDX-License-Identifier: GPL-2.0-or-later
// Failed burns, the burn's log lines and the temporary files of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "scenario.h"
#include "simulated_server.h"

using namespace scenario;
namespace fs = std::filesystem;

namespace {

// Publishes one catalog entry for MT_1 at 2.9.1000 together with the image it names, so an adapter
// at 2.7.1000 has an upgrade to take. image_psid changes only the image, never the catalog entry,
// so a caller can make the two disagree.
void one_version_repository(SimulatedServer &s, const std::string &image_psid = "MT_1",
                            const std::string &image = "fw-new.bin") {
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", image, "Board A")}));
    s.add_image(image, image_psid, "2.9.1000");
}

TEST(UpgradeFailure, OneBurnFailsAnotherSucceeds) {
    // Only 04:00.0 carries burn options, so 05:00.0 burns normally. Options are separated by
    // spaces, hence %20 inside burn_text; the output is later searched for the decoded "-E- Burn
    // aborted".
    SimulatedServer s(
        adapter("04:00.0", "2.7.1000", "MT_1", "burn_status=5 burn_text=-E-%20Burn%20aborted") +
        adapter("05:00.0", "2.7.1000", "MT_1"));
    one_version_repository(s);
    RunResult r = s.run({}, "y\ny\n");

    EXPECT_EQ(r.exit_code, 2) << r.out;
    // Two calls show that one adapter's failure does not keep the other from being burnt.
    EXPECT_EQ(s.burn_calls().size(), 2u);
    EXPECT_EQ(s.installed_version("05:00.0"), "2.9.1000");
    EXPECT_NE(r.out.find("-E- Burn aborted\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Firmware Flashed:\tSUCCESS  for interface 05:00.0"), std::string::npos);
    EXPECT_EQ(r.out.find("Firmware Flashed:\tSUCCESS  for interface 04:00.0"), std::string::npos);
    const std::string closing = "\nNIC firmware update completed with errors. \n";
    // Checked first because the unsigned subtraction below would wrap on shorter output and substr
    // would throw. Comparing the tail also proves that nothing is printed after the closing line.
    ASSERT_GE(r.out.size(), closing.size());
    EXPECT_EQ(r.out.substr(r.out.size() - closing.size()), closing);
    EXPECT_EQ(r.out.find("Please Reboot"), std::string::npos);

    // Tags are matched with their padding to eleven characters: "[ERROR]" takes four spaces,
    // "[INFO]" five.
    auto failed = entries_with(s, "[ERROR]    ", "Upgrade failed");
    ASSERT_EQ(failed.size(), 1u) << s.log();
    EXPECT_EQ(failed[0].text, "Upgrade failed\n \n");
    EXPECT_EQ(entries_with(s, "[INFO]     ", "Upgrade SUCCESS").size(), 1u) << s.log();
}

TEST(UpgradeFailure, FailedBurnsAreLoggedByCause) {
    struct Case {
        std::string extra;      // server line options of the adapter
        std::string tool;       // "@tool" line, if any
        std::string image_psid; // PSID the image is built for
        // Compared with the whole text of the error entry, including the trailing newline, space
        // and newline.
        std::string logged;
        bool tool_burns; // the burn reached the stand-in
        // The rule the case stands for, printed when one of its checks fails.
        const char *breaks;
    } cases[] = {
        {"burn_status=1 burn_text=-E-%20Burning%20FS2%20image%20failed:%20PSID%20Mismatch", "",
         "MT_1", "Fimware upgrade on this device is not supported\n \n", true,
         "a PSID refusal needs the tool's output captured and searched"},
        {"burn_signal=9", "", "MT_1", "Upgrade failed\n \n", true,
         "a burn killed by a signal is a failed burn"},
    };
    for (const Case &c : cases) {
        SimulatedServer s(c.tool + adapter("04:00.0", "2.7.1000", "MT_1", c.extra));
        one_version_repository(s, c.image_psid);
        RunResult r = s.run({}, "\n");

        EXPECT_EQ(r.exit_code, 2) << c.breaks << "\n" << r.out;
        EXPECT_EQ(s.burn_calls().size(), c.tool_burns ? 1u : 0u) << c.breaks;
        EXPECT_EQ(s.installed_version("04:00.0"), "2.7.1000") << c.breaks;
        EXPECT_NE(r.out.find("\nNIC firmware update completed with errors. \n"), std::string::npos)
            << c.breaks;
        // The search of the captured output is expected in both cases, even when a signal ended
        // the burn.
        EXPECT_NE(r.out.find("grep -i \"PSID Mismatch\" /tmp/data"), std::string::npos) << c.breaks;
        auto errors = entries_with(s, "[ERROR]    ", "");
        // A PSID refusal is logged in place of the general "Upgrade failed", not in addition to
        // it. The assertion also guards the errors[0] read below.
        ASSERT_EQ(errors.size(), 1u) << c.breaks << "\n" << s.log();
        EXPECT_EQ(errors[0].text, c.logged) << c.breaks;
        EXPECT_TRUE(entries_with(s, "[INFO]     ", "Upgrade SUCCESS").empty()) << c.breaks;
    }
}

TEST(UpgradeFailure, DurationNoticeLoggedOnceBeforeFirstSelecting) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1") +
                      adapter("05:00.0", "2.7.1000", "MT_1"));
    one_version_repository(s);
    RunResult r = s.run({"-y"});
    ASSERT_EQ(r.exit_code, 0) << r.out;

    // The burn records and their durations between them have tests of their
    // own (burn_record_test.cpp).
    std::vector<std::string> info;
    // rfind with position 0 tests only for a prefix, so an entry that mentions these words further
    // on is kept.
    for (const LogEntry &e : s.log_entries())
        if (e.tag == "[INFO]     " && e.text.rfind("Burn record: ", 0) != 0 &&
            e.text.rfind("Burn duration: ", 0) != 0)
            info.push_back(e.text);
    // Order and number both count: one notice plus two entries for each of two adapters makes
    // five. A notice repeated per adapter would give six.
    const std::vector<std::string> expected = {
        "\nThe Firmware Upgrade will take several minutes.  Please be patient.\n",
        "\nSelecting Board A MAC:              \n",
        "MAC              Upgrade SUCCESS\n",
        "\nSelecting Board A MAC:              \n",
        "MAC              Upgrade SUCCESS\n",
    };
    EXPECT_EQ(info, expected) << s.log();
}

// The data* files in a directory.
std::set<std::string> temp_data_files(const std::string &dir) {
    // Only the file name is tested, but the full path is stored so that contents() can open it.
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("data", 0) == 0)
            names.insert(entry.path().string());
    return names;
}

// Returns "" for a file that cannot be opened, just as for an empty one.
std::string contents(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(UpgradeFailure, BurnsLeaveNoFileInTmp) {
    // The run's /tmp is the server's own (tests/private-tmp.sh): every
    // data* file there is one the run left behind.
    const std::string image = "fw-a.bin";
    // One burn fails and one succeeds, so the cleanup after both results is covered.
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1", "burn_status=3") +
                      adapter("05:00.0", "2.7.1000", "MT_1"));
    one_version_repository(s, "MT_1", image);
    RunResult r = s.run({}, "y\ny\n");
    ASSERT_EQ(r.exit_code, 2) << r.out;
    ASSERT_EQ(s.burn_calls().size(), 2u);

    // The inventory's diagnostics file, empty as every query succeeded, is
    // gone too.
    const std::string please = "please check ";
    size_t at = r.out.find(please);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string diagnostics = r.out.substr(at + please.size(), 15);
    // The printed path is the run's view of its own /tmp, so it is mapped to where this process
    // can see it before the lookup.
    EXPECT_FALSE(fs::exists(seen_from_test(r, diagnostics))) << diagnostics;

    // The failed burn's capture, named in the search it ran, is gone.
    const std::string grep = "grep -i \"PSID Mismatch\" ";
    at = r.out.find(grep);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Fifteen characters are "/tmp/data" (nine) plus a six-character suffix. Keep this in step
    // with the length of the name: a cut path would not exist either, and the check below would
    // pass without testing anything.
    const std::string capture = r.out.substr(at + grep.size(), 15);
    EXPECT_EQ(capture.rfind("/tmp/data", 0), 0u) << capture;
    EXPECT_FALSE(fs::exists(seen_from_test(r, capture))) << capture;

    // Each leftover is a non-fatal failure, so one run lists them all with their contents; an
    // empty set passes.
    for (const std::string &name : temp_data_files(r.tmp_dir))
        ADD_FAILURE() << "left behind: " << name << ":\n" << contents(name);
}

} // namespace
