// SPDX-License-Identifier: GPL-2.0-or-later
// The administrator's guide (doc/guide.md) against the real program under
// umockdev: every example marked "<!-- example: NAME -->" is what the program
// printed for that scenario, the option tables say which command lines are
// accepted and which mode each runs, and the exit status table has a row per
// status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "simulated_server.h"

namespace fs = std::filesystem;

namespace {

// The guide and the demo fixtures are both read from below this one directory, so the text and the
// data it describes come from the same source tree.
const fs::path kSource = RUNPAK_SOURCE_DIR;
const fs::path kDemo = kSource / "tests/fixtures/demo";

// Reads in binary so that the bytes are compared as they are stored. A file that cannot be opened
// records a failure but does not stop the test: the caller goes on with an empty text.
std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The guide is read on the first call, which falls inside a running test, so a read failure is
// reported there. Later calls return the same string, which the regex iterators in examples() rely
// on, as they point into it.
const std::string &guide() {
    static const std::string text = slurp(kSource / "doc/guide.md");
    return text;
}

// Strips spaces only, not tabs. A cell of nothing but spaces gives an empty text; the check on b
// is needed because both searches then return npos.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The rows of the guide's table whose header row begins with `header`, the
// separator row left out, each cell trimmed.
std::vector<std::vector<std::string>> table(const std::string &header) {
    std::vector<std::vector<std::string>> rows;
    // The newline in front ties the header to the start of a line. The match begins at that
    // newline, so at + 1 is the header's first character.
    size_t at = guide().find("\n" + header);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the guide has no table headed " << header;
        return rows;
    }
    std::istringstream lines(guide().substr(at + 1));
    std::string line;
    std::getline(lines, line); // header
    std::getline(lines, line); // separator
    // The first line that does not begin with "|", such as the blank line after the table, ends
    // the rows.
    while (std::getline(lines, line) && line.rfind('|', 0) == 0) {
        std::vector<std::string> cells;
        // Cuts the outer bars before splitting: "| 0 | ok |" becomes " 0 | ok " and then the cells
        // "0" and "ok". A "|" inside a cell would split it as well, even between backticks.
        std::istringstream parts(line.substr(1, line.size() - 2));
        for (std::string cell; std::getline(parts, cell, '|');)
            cells.push_back(trim(cell));
        rows.push_back(cells);
    }
    // A table without rows is a failure of its own, because the tests loop over the rows and would
    // otherwise pass without having checked anything.
    EXPECT_FALSE(rows.empty()) << header;
    return rows;
}

// The `code` spans of a table cell.
std::vector<std::string> code_spans(const std::string &cell) {
    std::vector<std::string> spans;
    // Group 1 is the text between the backticks. An empty span does not match, so no empty command
    // line can come from one; the run without arguments is written "(none)" in the guide instead.
    static const std::regex span("`([^`]+)`");
    for (std::sregex_iterator i(cell.begin(), cell.end(), span), end; i != end; ++i)
        spans.push_back((*i)[1]);
    return spans;
}

// The name put in for FILE is also the one the tests prepare: a report made by -d before an
// update, and an empty file before the rejected command lines.
const char *const kReport = "r.xml";

// The words of a command line of the tables; FILE stands for a report file,
// also glued to its option ("-uFILE").
std::vector<std::string> words(const std::string &command_line) {
    std::vector<std::string> w;
    std::istringstream in(command_line);
    for (std::string word; in >> word;) {
        // Only the first FILE in a word is replaced: "-uFILE" has it at position 2 and becomes
        // "-ur.xml". An empty command line gives no words at all.
        if (size_t at = word.find("FILE"); at != std::string::npos)
            word.replace(at, 4, kReport);
        w.push_back(word);
    }
    return w;
}

// Used for failure messages only, so the words need no shell quoting.
std::string joined(const std::vector<std::string> &args) {
    std::string s = "runpak";
    for (const std::string &a : args)
        s += " " + a;
    return s;
}

// Run-dependent parts made alike: temporary file names, time stamps, burn times, and the
// source positions in fatal and diagnostics lines.
std::string normalized(const std::string &text) {
    // Also matches "dataXXXXXX" itself, so the guide may show either a real name or the
    // placeholder.
    static const std::regex temp_name("data[A-Za-z0-9]{6}\\b");
    // The day of the month may be padded with a space, as ctime does it, hence the space in its
    // first place.
    static const std::regex stamp(
        "\\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\\]");
    // With file and line masked, moving code about does not make the guide's examples out of date.
    static const std::regex source("[a-z_]+\\.cpp,[0-9]+");
    // A burn's progress line ("after 12.3 s") and its "Burn duration:" line.
    static const std::regex seconds(
        "(after|Burn duration: device [0-9a-f:.]+,) [0-9]+\\.[0-9] s\\b");
    std::string t = std::regex_replace(text, temp_name, "dataXXXXXX");
    // "after 12.3 s" becomes "after 0.0 s". Group 1 is put back, so the device address of a "Burn
    // duration:" line is still compared.
    t = std::regex_replace(t, seconds, "$1 0.0 s");
    t = std::regex_replace(t, stamp, "[STAMP]");
    return std::regex_replace(t, source, "SOURCE,LINE");
}

// The banner opens with a newline, 98 "#" and a newline, 100 characters in all, so the search for
// the closing rule starts at 100 to pass over the first one. Without a banner the output comes
// back behind a "(no banner)" mark, which makes any comparison with an empty text fail, even for a
// run that printed nothing.
std::string after_banner(const std::string &out) {
    const std::string rule(98, '#');
    size_t end = out.find(rule + "\n\n", 100);
    if (out.compare(0, 100, "\n" + rule + "\n") != 0 || end == std::string::npos)
        return "(no banner) " + out;
    return out.substr(end + rule.size() + 2);
}

// The diagnostics are taken from the result and dropped here. The one scenario that shows them
// calls s.run itself and keeps what take_diagnostics returns.
RunResult run(const SimulatedServer &s, const std::vector<std::string> &args,
              const std::string &input = "") {
    RunResult r = s.run(args, input);
    take_diagnostics(r);
    return r;
}

// A fresh demo server: the description, catalog and images of tests/fixtures/demo.
std::unique_ptr<SimulatedServer> demo_server() {
    auto s = std::make_unique<SimulatedServer>(slurp(kDemo / "server.conf"));
    s->write_catalog(slurp(kDemo / "NICFWData.xml"));
    // Takes whatever images the fixture directory holds, so adding one needs no change here. The
    // description and the catalog are skipped by their extensions.
    for (const fs::directory_entry &e : fs::directory_iterator(kDemo))
        if (e.path().extension() == ".bin")
            s->write_file("nic_fw/" + e.path().filename().string(), slurp(e.path()));
    return s;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
void replace_all(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// What a scenario shows: the command line, the text, the exit status (-1: none).
struct Shown {
    // Compared with the example's "$ " line. Empty means that the example must not have one.
    std::string command;
    std::string text;
    int status = -1;
    bool whole = false; // the example must be the whole text, not a part of it
};

// The scenarios behind the guide's examples, each on fresh servers.
std::map<std::string, Shown> scenarios() {
    // The keys are the names in the guide's markers. ExamplesAreWhatTheProgramPrints checks them
    // both ways, so a scenario added here needs an example in the guide and the other way round.
    std::map<std::string, Shown> shown;
    {
        SimulatedServer s("");
        RunResult r = run(s, {"-h"});
        // The guide's usage example carries no status line, hence -1.
        shown["usage"] = {"runpak -h", r.out, -1, true};
    }
    // Nothing is run for this one: the guide must show the same catalog that demo_server()
    // installs.
    shown["demo-catalog"] = {"", slurp(kDemo / "NICFWData.xml"), -1, true};
    {
        auto s = demo_server();
        RunResult r = run(*s, {"-c"});
        EXPECT_EQ(r.exit_code, 0);
        shown["demo-inventory"] = {"", after_banner(r.out), -1};
        // Two examples draw on one output. Each needs a name of its own because examples() rejects
        // duplicates, and as neither has to be the whole text they may show different parts.
        shown["demo-listing"] = shown["demo-inventory"];
    }
    {
        auto s = demo_server();
        RunResult r = run(*s, {"-d"});
        EXPECT_EQ(r.exit_code, 0);
        shown["demo-report"] = {"", s->file("nicdiscovery.xml"), -1, true};
    }
    {
        auto s = demo_server();
        RunResult r = run(*s, {"-s"});
        // Standard output comes first and standard error after it, whatever order the program
        // wrote them in. The banner is not cut off here, so the example has to match everything
        // printed.
        shown["demo-silent"] = {"runpak -s", r.out + r.err, r.exit_code, true};
    }
    {
        // The demo's review: only the upgrade is left in the report.
        auto s = demo_server();
        EXPECT_EQ(run(*s, {"-d"}).exit_code, 0);
        std::string report = s->file("nicdiscovery.xml");
        // The quotes are part of the searched text, so only whole attribute values change and the
        // words stay untouched elsewhere in the report.
        replace_all(report, "\"rewrite\"", "\"Nothing\"");
        replace_all(report, "\"downgrade\"", "\"Nothing\"");
        s->write_file("nicdiscovery.xml", report);
        RunResult r = run(*s, {"-u", "nicdiscovery.xml"});
        shown["demo-update"] = {"runpak -u nicdiscovery.xml", r.out + r.err, r.exit_code, true};
    }
    {
        auto s = demo_server();
        // The input answers the questions in turn with y, n and an empty line.
        RunResult r = run(*s, {}, "y\nn\n\n");
        EXPECT_EQ(r.exit_code, 0);
        shown["demo-interactive"] = {"", after_banner(r.out), -1};
        // The log comes from the same run as demo-interactive, so the two examples describe the
        // same burns.
        shown["demo-log"] = {"", s->log(), -1};
    }
    {
        // The installed 2.7.1000 is older than the image's 2.9.1000, so -y goes on to a burn,
        // which the description makes fail. The spaces of burn_text are written %20 because spaces
        // separate the fields of a description.
        SimulatedServer s(
            "04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1090120019 "
            "burn_status=1 burn_text=-E-%20Burning%20failed:%20flash%20is%20write-protected.");
        s.write_catalog(slurp(kDemo / "NICFWData.xml"));
        s.add_image("fw-dual10g-2_9_1000.bin", "MT_1090120019", "2.9.1000");
        RunResult r = run(s, {"-y"});
        EXPECT_EQ(r.exit_code, 2);
        shown["failed-flash"] = {"", after_banner(r.out), -1};
    }
    {
        // The catalog names Calvera-2_42_5000.bin, but the only image added is
        // fw-40g-b2-2_42_5000.bin. That name reaches the program through what the simulated
        // getmlnxinfo prints for 81:00.0.
        SimulatedServer s("81:00.0 15b3 1007 0207 15b3 0006 fw=2.40.5030 psid=MT_1090111023");
        s.write_catalog(R"(<catalog>
  <nic name="Dual-port 40GbE VPI adapter" venid="15B3" devid="1007" subvenid="15B3" PSID="MT_1090111023" subdevid="0006" rom="2.42.5000" fwFile="Calvera-2_42_5000.bin"/>
</catalog>
)");
        s.add_image("fw-40g-b2-2_42_5000.bin", "MT_1090111023", "2.42.5000");
        s.install_getmlnxinfo({{"81:00.0", "blade7#fw-40g-b2-2_42_5000.bin rev B2\n", 0}});
        EXPECT_EQ(run(s, {"-d"}).exit_code, 0);
        RunResult r = run(s, {"-u", "nicdiscovery.xml"});
        shown["calvera"] = {"runpak -u nicdiscovery.xml", r.out + r.err, r.exit_code, true};
        // Read after the -u run, so that its burn is among the calls.
        shown["calvera-calls"] = {"cat nic_fw/mstflint.calls", s.file("nic_fw/mstflint.calls"), -1,
                                  true};
    }
    {
        // The first adapter answers in full, the query of the second fails and the third gives a
        // firmware version without a PSID.
        SimulatedServer s("04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1090120019\n"
                          "06:00.0 15b3 1003 0200 15b3 0050 query=fail\n"
                          "07:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000\n");
        s.write_catalog(slurp(kDemo / "NICFWData.xml"));
        RunResult r = s.run({"-c"});
        const std::optional<std::string> diagnostics = take_diagnostics(r);
        EXPECT_TRUE(diagnostics) << "no diagnostics file named or there:\n" << r.out;
        // When no diagnostics came, the failure is already recorded; the empty text keeps the
        // scenario in the map, so the other examples are still compared.
        shown["diagnostics"] = {"", diagnostics.value_or(""), -1, true};
    }
    return shown;
}

// The guide's side of a comparison with Shown. The text has lost its command and status lines but
// keeps the newline of its last line, as program output does.
struct Example {
    std::string command; // from a first line "$ ...", or empty
    std::string text;
    int status = -1; // from a last line "[exit status N]", or -1
};

// The fenced block after each "<!-- example: NAME -->" of the guide.
std::map<std::string, Example> examples() {
    std::map<std::string, Example> found;
    // The fence must follow on the very next line, with at most a lower-case language word. With a
    // blank line between them the marker is not seen, and the example is then reported as lacking.
    static const std::regex marker("<!-- example: ([a-z-]+) -->\n```[a-z]*\n");
    const std::string &text = guide();
    for (std::sregex_iterator i(text.begin(), text.end(), marker), end; i != end; ++i) {
        size_t start = i->position() + i->length();
        // The search starts at the newline that ends the opening fence, so a block with no lines
        // closes at once and gives an empty text instead of running on to a later fence.
        size_t close = text.find("\n```\n", start - 1);
        if (close == std::string::npos) {
            ADD_FAILURE() << "unclosed example " << (*i)[1];
            continue;
        }
        Example e;
        e.text = text.substr(start, close + 1 - start);
        if (e.text.rfind("$ ", 0) == 0) {
            size_t eol = e.text.find('\n');
            // For "$ runpak -h" the newline is at 11, so nine characters from position 2 give
            // "runpak -h". There is a newline to find, because a text that is not empty ends with
            // one.
            e.command = e.text.substr(2, eol - 2);
            e.text.erase(0, eol + 1);
        }
        std::smatch m;
        static const std::regex status("\\[exit status ([0-9]+)\\]\n$");
        if (std::regex_search(e.text, m, status)) {
            e.status = std::stoi(m[1]);
            // Erases from the status line to the end. The line before it keeps its newline, so the
            // rest still compares with the output.
            e.text.erase(m.position(0));
        }
        // emplace keeps the first example of a name and returns false for a second, which would
        // otherwise go unchecked.
        EXPECT_TRUE(found.emplace((*i)[1], e).second) << "two examples named " << (*i)[1];
    }
    return found;
}

// Failures here do not end the loop, so one run of the test names every example that has gone out
// of date.
TEST(UserGuide, ExamplesAreWhatTheProgramPrints) {
    std::map<std::string, Example> shown_in_guide = examples();
    std::map<std::string, Shown> real = scenarios();
    for (const auto &[name, e] : shown_in_guide) {
        auto it = real.find(name);
        if (it == real.end()) {
            ADD_FAILURE() << "guide example " << name << " has no scenario in this test";
            continue;
        }
        const Shown &r = it->second;
        EXPECT_EQ(e.command, r.command) << name;
        EXPECT_EQ(e.status, r.status) << name;
        // Both sides are normalised, since the guide holds the times and temporary names of some
        // earlier run.
        std::string want = normalized(e.text), got = normalized(r.text);
        if (r.whole) {
            EXPECT_EQ(want, got) << name;
        } else {
            EXPECT_NE(got.find(want), std::string::npos) << name << ": the guide shows\n"
                                                         << want << "\nthe program printed\n"
                                                         << got;
        }
    }
    for (const auto &[name, r] : real)
        EXPECT_TRUE(shown_in_guide.count(name)) << "the guide lacks the example " << name;
}

// One vendor adapter whose firmware equals the repository's only image, so
// that every mode leaves a trace of its own.
const char *const kCurrentServer =
    "04:00.0 15b3 1003 0200 15b3 0050 fw=2.9.1000 psid=MT_1090120019";
// The identifiers and the PSID match kCurrentServer, and the rom version equals its firmware. The
// silent upgrade therefore finds nothing to do and -d recommends "rewrite", while -y, the forced
// upgrade and the report-driven update still burn once.
const char *const kCatalog = R"(<catalog>
<nic name="Dual-port 10GbE adapter" venid="15B3" devid="1003" subvenid="15B3" PSID="MT_1090120019" subdevid="0050" rom="2.9.1000" fwFile="fw.bin"/>
</catalog>
)";

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// What each mode of the "Runs" column leaves behind on that server, given
// the answer "n" on standard input.
using ModeCheck = std::function<void(const SimulatedServer &, const RunResult &,
                                     const std::vector<std::string> &, const std::string &)>;

// The keys are the exact words of the "Runs" column. Each check gets the server after the run, the
// result, the words and a label for its messages. The map is static, so an iterator from one call
// may be compared with end() from another.
const std::map<std::string, ModeCheck> &mode_checks() {
    static const std::string question = "Would you like to flash the firmware?\n y/n/q (n):";
    static const std::string versions = "Current Firmware Version is 2.9.1000 on 04:00.0";
    static const std::map<std::string, ModeCheck> checks = {
        {"interactive upgrade",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             EXPECT_TRUE(contains(r.out, question)) << l << "\n" << r.out;
             EXPECT_TRUE(s.burn_calls().empty()) << l;
         }},
        {"upgrade answering yes",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             EXPECT_TRUE(contains(r.out, versions)) << l << "\n" << r.out;
             EXPECT_FALSE(contains(r.out, "Would you like")) << l;
             // An ASSERT, because the next line indexes the first call. It leaves only this check;
             // the test goes on with the next command line.
             ASSERT_EQ(s.burn_calls().size(), 1u) << l;
             EXPECT_EQ(s.burn_calls()[0][1], "-y") << l; // no -s
         }},
        {"silent upgrade",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 1) << l; // the only adapter is up to date
             // Holds only when a banner was printed and nothing after it, since after_banner marks
             // an output without one.
             EXPECT_EQ(after_banner(r.out), "") << l;
             EXPECT_TRUE(s.burn_calls().empty()) << l;
             EXPECT_TRUE(contains(s.log(), "Installed firmware is the latest firmware")) << l;
         }},
        {"forced silent upgrade",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             EXPECT_FALSE(contains(r.out, versions)) << l;
             ASSERT_EQ(s.burn_calls().size(), 1u) << l;
             EXPECT_EQ(s.burn_calls()[0][1], "-s") << l;
         }},
        {"listing",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             EXPECT_TRUE(contains(r.out, " PCI-ID              \t\tNIC\n")) << l << "\n" << r.out;
             EXPECT_TRUE(s.burn_calls().empty()) << l;
         }},
        {"discovery report",
         [](const SimulatedServer &s, const RunResult &r, const std::vector<std::string> &args,
            const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             EXPECT_EQ(after_banner(r.out), "") << l;
             // With "-d r.xml" the second word names the report; with one word it is looked for
             // under the default name.
             std::string file = args.size() > 1 ? kReport : "nicdiscovery.xml";
             EXPECT_TRUE(contains(s.file(file), "<action value=\"rewrite\"/>")) << l;
             EXPECT_TRUE(s.burn_calls().empty()) << l;
         }},
        {"report-driven update",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             EXPECT_FALSE(contains(r.out, versions)) << l;
             ASSERT_EQ(s.burn_calls().size(), 1u) << l; // the report says "rewrite"
             EXPECT_EQ(s.burn_calls()[0][1], "-s") << l;
         }},
        {"usage text",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 1) << l;
             EXPECT_TRUE(contains(r.out, "USAGE: runpak")) << l;
             // The run modes open the event log when they start, so its absence shows that none
             // was entered.
             EXPECT_FALSE(s.exists("mstflint.log")) << l;
         }},
        // The long options: alone on the command line, status 0, no banner.
        {"help",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             EXPECT_EQ(r.out.rfind("USAGE: runpak", 0), 0u) << l << "\n" << r.out;
             EXPECT_FALSE(s.exists("mstflint.log")) << l;
         }},
        {"version",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             // The whole output is compared, so a banner or any further line fails.
             EXPECT_EQ(r.out, "runpak " RUNPAK_VERSION "\n") << l;
             EXPECT_FALSE(s.exists("mstflint.log")) << l;
         }},
        {"nothing",
         [](const SimulatedServer &s, const RunResult &r, auto &, const std::string &l) {
             EXPECT_EQ(r.exit_code, 0) << l;
             // Not even the banner may appear: runpak_main returns for the no-op form before it
             // prints one.
             EXPECT_EQ(r.out, "") << l;
             EXPECT_FALSE(s.exists("mstflint.log")) << l;
         }},
    };
    return checks;
}

TEST(UserGuide, AcceptedCommandLinesRunTheirMode) {
    std::set<char> letters;
    for (const std::vector<std::string> &row : table("| Command line | Slash form | Runs |")) {
        ASSERT_GE(row.size(), 3u);
        auto check = mode_checks().find(row[2]);
        ASSERT_NE(check, mode_checks().end()) << "unknown mode in the guide: " << row[2];
        std::vector<std::string> forms = code_spans(row[0]);
        // "(none)" has no backticks and so no span. The empty form gives no words, which is the
        // run without arguments.
        if (row[0] == "(none)")
            forms.push_back("");
        // The slash forms go through the same check as the dash forms, so both must have the same
        // effect.
        for (const std::string &slash : code_spans(row[1]))
            forms.push_back(slash);
        ASSERT_FALSE(forms.empty()) << row[0];
        for (const std::string &form : forms) {
            std::vector<std::string> args = words(form);
            // The no-op form's "-bootenable" is not an option; a glued FILE is none either.
            std::istringstream raw(form);
            // Reads the form as the guide has it, before FILE is replaced. "-uFILE" adds only "u",
            // since the range stops at FILE, and bundled letters are added one by one.
            for (std::string a; raw >> a;)
                if (row[2] != "nothing" && a.rfind("--", 0) != 0 && (a[0] == '-' || a[0] == '/'))
                    letters.insert(a.begin() + 1, a.begin() + std::min(a.find("FILE"), a.size()));
            // Each form gets its own server, so the checks that expect exactly one burn count only
            // that form's.
            SimulatedServer s(kCurrentServer);
            s.write_catalog(kCatalog);
            s.add_image("fw.bin", "MT_1090120019", "2.9.1000");
            if (row[2] == "report-driven update") {
                // The update needs a report to read. It is made by the program itself on this
                // server, so its address and recommended action fit the adapter.
                ASSERT_EQ(run(s, {"-d", kReport}).exit_code, 0);
            }
            RunResult r = run(s, args, "n\n");
            check->second(s, r, args, joined(args) + " (" + row[2] + ")");
        }
    }
    // Every option letter of the program is in the table.
    EXPECT_EQ(letters, (std::set<char>{'c', 'd', 'F', 'h', 'i', 'p', 's', 'u', 'y'}));
}

TEST(UserGuide, RejectedCommandLinesRunNothing) {
    for (const std::vector<std::string> &row : table("| Rejected command line | Why |")) {
        std::vector<std::string> forms = code_spans(row[0]);
        ASSERT_FALSE(forms.empty()) << row[0];
        for (const std::string &form : forms) {
            SimulatedServer s(kCurrentServer);
            s.write_catalog(kCatalog);
            s.add_image("fw.bin", "MT_1090120019", "2.9.1000");
            // The file exists, so a command line that names it is not turned down merely for want
            // of it.
            s.write_file(kReport, "");
            std::vector<std::string> args = words(form);
            // Should an interactive run start after all, the "y" would let it burn, and the checks
            // below would show it.
            RunResult r = run(s, args, "y\n");
            // Status 1 alone proves little, as a silent upgrade with nothing to do also ends with
            // it. The missing log and the absence of tool calls show that the line was refused
            // before any mode ran.
            EXPECT_EQ(r.exit_code, 1) << joined(args);
            // Every mode opens the event log first: none was reached.
            EXPECT_FALSE(s.exists("mstflint.log")) << joined(args);
            EXPECT_TRUE(s.tool_calls().empty()) << joined(args);
        }
    }
}

TEST(UserGuide, ExitStatusTableHasOneRowPerStatus) {
    std::vector<std::string> statuses;
    for (const std::vector<std::string> &row : table("| Status | When |"))
        statuses.push_back(row[0]);
    // Compares order and number as well, so a repeated, missing or moved row fails. What the rows
    // say about each status is not checked here.
    EXPECT_EQ(statuses, (std::vector<std::string>{"0", "1", "2", "3"}));
}

} // namespace
