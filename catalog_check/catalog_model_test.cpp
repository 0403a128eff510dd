// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/catalog_model.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "inventory/catalog.h"
#include "run_state.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const char *const kHead = "<?xml version=\"1.0\"?>\n<catalog>\n"; // entries from line 3

// One element with the attributes in the order the reader relies on.
std::string entry(const std::string &psid, const std::string &rom, const std::string &file,
                  const std::string &name = "Dual-port adapter") {
    // PSID and subvenid stand before subdevid, rom and fwFile after it: subdevid appends the entry
    // with the identity read so far, and values given before it would land on earlier entries. The
    // name is given as well, since an element without one inherits it and gets a warning.
    return "  <fw name=\"" + name + "\" venid=\"15B3\" devid=\"1003\" subvenid=\"15B3\" PSID=\"" +
           psid + "\" subdevid=\"0050\" rom=\"" + rom + "\" fwFile=\"" + file + "\"/>\n";
}

// Works in a fresh directory holding nic_fw/ with the images a.bin, b.bin
// and sub/c.bin, so that the program's reader can read the same catalog.
class CatalogModelTest : public ::testing::Test {
  protected:
    // The tests name the catalog by the relative path nic_fw/NICFWData.xml, which finds these
    // files only while dir_ is the working directory.
    void SetUp() override {
        // Comes first because an ofstream creates no directories. The directory sub also serves as
        // the image name that is no file.
        fs::create_directories(dir_ / "nic_fw" / "sub");
        for (const char *image : {"a.bin", "b.bin", "sub/c.bin"})
            std::ofstream(dir_ / "nic_fw" / image) << "image\n";
    }
    // The comparison with the reader writes g_ninfo, nic_count and the subsystem ID strings,
    // globals that outlive the fixture object.
    void TearDown() override { reset_run_state(); }

    CatalogModel check(const std::string &elements) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before check_catalog() opens it. Opening it also truncates the catalog of an
        // earlier call, which lets one test check many catalogs in turn.
        std::ofstream(dir_ / "nic_fw" / "NICFWData.xml") << kHead << elements << "</catalog>\n";
        return check_catalog("nic_fw/NICFWData.xml");
    }

    // Every identity the model found, read for its adapter by the program's
    // reader, gives the entries the model says, with the same values.
    void expect_agrees_with_reader(const CatalogModel &m) {
        // A model without identities passes with nothing compared, so a test that needs entries
        // has to assert them itself.
        for (const CatalogIdentity &id : m.identities) {
            // One fresh adapter for each identity: the number of entries is taken from slot 0
            // below, and a count left by the identity before must not show there.
            g_ninfo.assign(1, nic_info{});
            nic_count = 0;
            // The same subsystem IDs as text that adapter_identity_of() gets as numbers below;
            // change them together.
            sub_ven_id_new = "15B3";
            sub_dev_id_new = "0050";
            std::vector<XMLFW_INFO> read(MAX_FW_ENTRIES);
            read_NIC_FW_xml_file(adapter_identity_of(id, 0x15B3, 0x0050), read);
            // The sizes must agree before the loop indexes read by the model's count. A failed
            // ASSERT leaves only this helper: the remaining identities are skipped, but the
            // calling test goes on.
            ASSERT_EQ(static_cast<size_t>(g_ninfo[0].fw_count), id.entries.size()) << id.label();
            for (size_t i = 0; i < id.entries.size(); i++) {
                const CatalogEntry &e = m.entries[static_cast<size_t>(id.entries[i])];
                EXPECT_EQ(e.rom.owned(), read[i].pxmlRom) << id.label() << " entry " << i;
                EXPECT_EQ(e.fwFile.owned(), read[i].pxmlFwImage) << id.label() << " entry " << i;
            }
        }
    }

    // Declared before dir_, because members are initialised in this order and dir_ is taken from
    // scratch_.
    ScratchDir scratch_{"catalog_model_test"};
    const fs::path &dir_ = scratch_.path();
};

// A set, so a code found twice on the line counts once; a test that cares about repeats has to
// walk the findings itself.
std::set<std::string> codes_at(const CatalogModel &m, long line) {
    std::set<std::string> codes;
    for (const Finding &f : m.findings)
        if (f.line == line)
            codes.insert(finding_name(f.code));
    return codes;
}

// Unlike codes_at(), this takes in findings at lines a case does not name, so an unexpected one
// anywhere shows.
std::set<std::string> all_codes(const CatalogModel &m) {
    std::set<std::string> codes;
    for (const Finding &f : m.findings)
        codes.insert(finding_name(f.code));
    return codes;
}

// For n = 101 the versions run from 1.0.200 down to 1.0.100. They all differ, so none is a
// duplicate, and the falling order avoids update-differs. That leaves the number of entries as the
// only thing to judge.
std::string many_entries(int n) {
    std::string body;
    for (int i = 0; i < n; i++) // newest first, so that both runs burn the first
        body += entry("MT_1", "1.0." + std::to_string(200 - i), "a.bin");
    return body;
}

// A clean case has no codes, and its line is then not looked at.
struct Case {
    const char *what;
    std::string elements;
    std::set<std::string> codes; // every code the catalog gets
    long line;                   // where the first of them is
    int status;
};

// Every case writes a catalog of its own. The full set of codes is compared, so a case fails on an
// extra finding as well as on a lacking one.
TEST_F(CatalogModelTest, EachFindingAtItsLineWithItsStatus) {
    const std::string good = entry("MT_1", "2.9.1000", "a.bin");
    const Case cases[] = {
        // Lower case and short IDs never equal the adapter's "%04X".
        {"venid in lower case",
         R"(  <fw venid="15b3" devid="1003" subvenid="1" PSID="MT_1" subdevid="2" rom="2.9.1000" fwFile="a.bin"/>
)",
         {"bad-venid"},
         3,
         2},
        {"devid of three digits",
         R"(  <fw venid="15B3" devid="103" subvenid="1" PSID="MT_1" subdevid="2" rom="2.9.1000" fwFile="a.bin"/>
)",
         {"bad-devid"},
         3,
         2},
        {"no PSID anywhere before subdevid",
         R"(  <fw venid="15B3" devid="1003" subvenid="1" subdevid="2" rom="2.9.1000" fwFile="a.bin"/>
)",
         {"no-psid"},
         3,
         2},
        {"no subvenid anywhere before subdevid",
         R"(  <fw venid="15B3" devid="1003" PSID="MT_1" subdevid="2" rom="2.9.1000" fwFile="a.bin"/>
)",
         {"no-subvenid"},
         3,
         2},
        {"an element without subdevid is never an entry",
         good + R"(  <fw name="X" venid="15B3" devid="1003" subvenid="1" PSID="MT_1"/>
)",
         {"no-subdevid"},
         4,
         2},
        // rom before subdevid lands on line 3's entry; this entry has none.
        {"rom before subdevid",
         good +
             R"(  <fw name="X" venid="15B3" devid="1003" subvenid="1" PSID="MT_2" rom="1.0.0" subdevid="2" fwFile="a.bin"/>
)",
         {"rom-before-subdevid", "no-rom"},
         4,
         2},
        {"fwFile in an element without subdevid",
         good + R"(  <fw fwFile="b.bin"/>
)",
         {"fwfile-before-subdevid", "no-subdevid"},
         4,
         2},
        {"an entry without rom",
         R"(  <fw name="X" venid="15B3" devid="1003" subvenid="1" PSID="MT_1" subdevid="2" fwFile="a.bin"/>
)",
         {"no-rom"},
         3,
         2},
        {"an entry without fwFile",
         R"(  <fw name="X" venid="15B3" devid="1003" subvenid="1" PSID="MT_1" subdevid="2" rom="2.9.1000"/>
)",
         {"no-fwfile"},
         3,
         2},
        {"image not in nic_fw/", entry("MT_1", "2.9.1000", "missing.bin"), {"image-missing"}, 3, 2},
        {"image in a directory of that name",
         entry("MT_1", "2.9.1000", "sub"),
         {"image-missing"},
         3,
         2},
        {"image name with a .. component",
         entry("MT_1", "2.9.1000", "sub/../../a.bin"),
         {"image-outside"},
         3,
         2},
        {"absolute image name",
         entry("MT_1", "2.9.1000", "/etc/hostname"),
         {"image-outside"},
         3,
         2},
        {"version without release", entry("MT_1", "2.9", "a.bin"), {"bad-version"}, 3, 2},
        // The release field holds four characters; the fifth is cut.
        {"release longer than the parser's field",
         entry("MT_1", "2.9.10000", "a.bin"),
         {"bad-version"},
         3,
         2},
        {"broken XML", good + "  <fw attr=>\n", {"parse-error"}, 4, 2},
        {"name inherited from the element before",
         good +
             R"(  <fw venid="15B3" devid="1003" subvenid="1" PSID="MT_2" subdevid="2" rom="2.9.1000" fwFile="a.bin"/>
)",
         {"inherited"},
         4,
         1},
        // Built with line 3's PSID, which it also inherits; older, so both
        // runs still burn line 3.
        {"PSID after subdevid",
         good +
             R"(  <fw name="X" venid="15B3" devid="1003" subvenid="1" subdevid="2" PSID="MT_9" rom="2.8.1000" fwFile="a.bin"/>
)",
         {"psid-after-subdevid", "inherited"},
         4,
         1},
        {"name after subdevid",
         R"(  <fw venid="15B3" devid="1003" subvenid="1" PSID="MT_1" subdevid="2" name="X" rom="2.9.1000" fwFile="a.bin"/>
)",
         {"after-subdevid"},
         3,
         1},
        {"same identity and version twice",
         good + entry("MT_1", "2.9.1000", "b.bin"),
         {"duplicate"},
         4,
         1},
        {"older entry first: -u and the upgrade run burn different ones",
         entry("MT_1", "2.8.1000", "a.bin") + entry("MT_1", "2.9.1000", "b.bin"),
         {"update-differs"},
         3,
         1},
        {"fwFile n/a", entry("MT_1", "2.9.1000", "n/a"), {"fwfile-na"}, 3, 1},
        {"psid beside PSID",
         R"(  <fw name="X" venid="15B3" devid="1003" subvenid="1" psid="MT_1" PSID="MT_1" subdevid="2" rom="2.9.1000" fwFile="a.bin"/>
)",
         {"attribute-case"},
         3,
         1},
        {"101 entries for one identity", many_entries(101), {"beyond-kept"}, 103, 1},
        {"image named after the board, and no such file: the info does not hide the error",
         entry("MT_1", "2.9.1000", "Calvera"),
         {"board-image", "image-missing"},
         3,
         2},
        {"subdirectory of nic_fw/", entry("MT_1", "2.9.1000", "sub/c.bin"), {}, 0, 0},
        {"100 entries for one identity", many_entries(100), {}, 0, 0},
    };
    // The checks in the loop are EXPECTs, so one failing case does not keep the later ones from
    // running; the trace names the case in each failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CatalogModel m = check(c.elements);
        EXPECT_EQ(all_codes(m), c.codes);
        if (!c.codes.empty()) {
            EXPECT_FALSE(codes_at(m, c.line).empty()) << "nothing at line " << c.line;
        }
        EXPECT_EQ(check_status(m), c.status);
        // Runs for faulty catalogs too: the model has to hold what the reader makes of a bad
        // element, not just report it.
        expect_agrees_with_reader(m);
    }
}

// Strays go to the newest entry of every identity read so far; each entry
// ends up with the last one written while it was its identity's newest.
TEST_F(CatalogModelTest, StrayValuesLandAsInEveryAdaptersRead) {
    CatalogModel m = check(entry("MT_1", "1.0.0", "a.bin") + // 3
                           entry("MT_2", "2.0.0", "a.bin") + // 4
                           "  <fw rom=\"9.9.9\"/>\n" +       // 5: into lines 3 and 4
                           entry("MT_1", "3.0.0", "b.bin") + // 6
                           "  <fw name=\"Y\" fwFile=\"b.bin\" venid=\"15B3\" devid=\"1003\" "
                           "subvenid=\"1\" PSID=\"MT_2\" subdevid=\"2\" rom=\"4.0.0\"/>\n"); // 7
    ASSERT_EQ(m.entries.size(), 4u);
    // Returns a reference into m, so a missing line needs some element to fall back on. The four
    // entries asserted above guarantee that there is one.
    auto at = [&](long line) -> const CatalogElement & {
        for (const CatalogElement &e : m.elements)
            if (e.line == line)
                return e;
        ADD_FAILURE() << "no element at line " << line;
        return m.elements.front();
    };
    auto rom_at = [&](const CatalogElement &e) { return element_texts(m, e).rom; };
    auto image_at = [&](const CatalogElement &e) { return element_texts(m, e).fwFile; };
    EXPECT_EQ(rom_at(at(3)), "9.9.9");
    EXPECT_EQ(rom_at(at(4)), "9.9.9");
    EXPECT_EQ(image_at(at(4)), "b.bin"); // line 7's fwFile comes before its subdevid
    EXPECT_EQ(rom_at(at(6)), "3.0.0");
    EXPECT_EQ(image_at(at(6)), "b.bin");
    // Its only fwFile was read before its subdevid had appended the entry, so it went to the
    // earlier ones and left this entry without an image.
    EXPECT_FALSE(image_at(at(7)).has_value());
    EXPECT_EQ(codes_at(m, 5), (std::set<std::string>{"rom-before-subdevid", "no-subdevid"}));
    expect_agrees_with_reader(m);
}

TEST_F(CatalogModelTest, ParseErrorEndsTheListing) {
    std::string filler;
    for (int i = 0; i < 300; i++)
        filler += entry("MT_" + std::to_string(i), "1.0.0", "a.bin");
    CatalogModel m = check(filler + "  <fw attr=>\n" + entry("MT_X", "1.0.0", "a.bin"));
    ASSERT_TRUE(m.parse_error.has_value());
    EXPECT_EQ(m.parse_error->line, 303);
    EXPECT_GT(m.parse_error->column, 0);
    EXPECT_FALSE(m.elements.empty());
    for (const CatalogElement &e : m.elements)
        EXPECT_LT(e.line, 303);
    // MT_X is well formed but follows the error, so it must not become an identity, while MT_1
    // from before the error stays.
    EXPECT_EQ(identity_index(m).count(identity_key(0x15B3, 0x1003, "MT_X")), 0u);
    EXPECT_EQ(identity_index(m).count(identity_key(0x15B3, 0x1003, "MT_1")), 1u);
    expect_agrees_with_reader(m);
}

// A large catalog's entries are judged in parts at once; the findings must
// still be each entry's own, once, at its line, in line order.
TEST_F(CatalogModelTest, LargeCatalogKeepsEveryFindingInLineOrder) {
    const int n = 17000; // four parts where there are four processors
    std::string body;
    std::vector<std::pair<long, std::string>> expected;
    for (int i = 0; i < n; i++) {
        const long line = 3 + i;
        const bool missing = i % 3 == 0, bad_version = i % 7 == 0;
        body += entry("MT_" + std::to_string(i), bad_version ? "2.9" : "2.9.1000",
                      missing ? "none-" + std::to_string(i) + ".bin" : "a.bin");
        // Pushed before image-missing because findings within a line stay in the order found, and
        // the comparison below includes that order.
        if (bad_version)
            expected.emplace_back(line, "bad-version");
        if (missing)
            expected.emplace_back(line, "image-missing");
    }
    CatalogModel m = check(body);
    ASSERT_EQ(m.entries.size(), static_cast<size_t>(n));
    // A list and not a set: a finding that is lost, repeated or moved by the judging in parts
    // makes the two lists differ.
    std::vector<std::pair<long, std::string>> found;
    for (const Finding &f : m.findings)
        found.emplace_back(f.line, finding_name(f.code));
    EXPECT_EQ(found, expected);
    // Both codes are errors, so the count equals the number of findings: 2429 bad versions and
    // 5667 missing images make 8096.
    EXPECT_EQ(m.errors, static_cast<int>(expected.size()));
}

TEST_F(CatalogModelTest, UnreadableCatalog) {
    EXPECT_EQ(check_status(check_catalog("nic_fw/none.xml")), 3);
    // A directory in place of the file counts as not readable too, not as an empty catalog.
    EXPECT_EQ(check_status(check_catalog("nic_fw")), 3);
}

// Elements far down a large catalog keep their own line numbers.
TEST_F(CatalogModelTest, LinesPastTheParsersShortCounter) {
    std::string body;
    for (int i = 0; i < 70000; i++)
        body += "  <x/>\n";
    CatalogModel m = check(body + entry("MT_1", "2.9.1000", "a.bin"));
    // The filler elements carry no catalog attributes, so they are not listed, yet their lines
    // still count.
    ASSERT_EQ(m.elements.size(), 1u);
    EXPECT_EQ(m.elements[0].line, 70003);
}

} // namespace
