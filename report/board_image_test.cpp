// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/board_image.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/event_log.h"
#include "inventory/nic_table.h"

namespace fs = std::filesystem;

namespace {

// In the second case the word starts at index 2 and the next blank is at 13, so the first 13
// characters are kept, leading blanks included.
TEST(CutAfterFirstWord, Table) {
    struct Case {
        const char *in, *out, *breaks;
    } cases[] = {
        {"srv#img.bin more words\n", "srv#img.bin", "cut at the first blank after the word"},
        {"  srv#img.bin x", "  srv#img.bin", "blanks before the first word stay"},
        {"srv#img.bin\n", "srv#img.bin\n", "no blank: the line feed stays"},
        {"", "", "empty line"},
        {"   ", "   ", "only blanks"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cut_after_first_word(c.in, " "), c.out) << c.breaks;
}

// For "##srv1###fw-new.bin" the first field runs from index 2 to 6, and the search for the second
// skips to index 9. Only the image loses a final line feed, which is why "srv1\n" keeps it in the
// server field.
TEST(ParseImageAnswer, Table) {
    struct Case {
        const char *in;
        std::optional<std::string> server, image;
        const char *breaks;
    } cases[] = {
        {"srv1#fw-new.bin", "srv1", "fw-new.bin", "server and image"},
        {"srv1#fw-new.bin\n", "srv1", "fw-new.bin", "line feed ending the name dropped"},
        {"srv1#fw-new.bin#rest", "srv1", "fw-new.bin", "a third field is not used"},
        {"##srv1###fw-new.bin", "srv1", "fw-new.bin", "leading and repeated # skipped"},
        {"srv1", "srv1", std::nullopt, "no # at all: no image"},
        {"srv1\n", "srv1\n", std::nullopt, "no #: the server field keeps what it has"},
        {"srv1#\n", "srv1", std::nullopt, "an image field of just a line feed is absent"},
        {"", std::nullopt, std::nullopt, "empty answer"},
    };
    for (const Case &c : cases) {
        ImageAnswer a = parse_image_answer(c.in);
        // Both sides are optionals, so an absent field and an empty one do not compare equal.
        EXPECT_EQ(a.server, c.server) << c.breaks;
        EXPECT_EQ(a.image, c.image) << c.breaks;
    }
}

// A scratch working directory with a shell script at ./getmlnxinfo that
// records its arguments and prints a given answer.
class BoardImageTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.open_log());
        nic_.pbus_info = "04:00.0";
        // A starting name that differs from the answers in the tests, so an unchanged name can be
        // told from a replaced one.
        nic_.pxmlFwImage[0] = "fw-Calvera.bin";
    }

    // The answer becomes the format text of a single-quoted shell printf: line feeds are written
    // as \\n in the C++ source, and a quote or percent sign would change the script.
    void write_tool(const std::string &answer, int status) {
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete before it is run. Arguments are appended one per line, which lets a test count
        // the runs.
        std::ofstream(dir_ / "getmlnxinfo") << "#!/bin/sh\n"
                                               "printf '%s\\n' \"$@\" >> args.txt\n"
                                               "printf '"
                                            << answer
                                            << "'\n"
                                               "exit "
                                            << status << "\n";
        // Sets exactly the owner's rights: the script becomes executable, and nobody else may
        // write to it, as modify_imagename refuses a tool that another user can change.
        fs::permissions(dir_ / "getmlnxinfo", fs::perms::owner_all);
    }

    // Names in the working directory that look like answer files.
    std::vector<std::string> answer_files() const {
        std::vector<std::string> out;
        // The prefix matches the "dataXXXXXX" template from which modify_imagename makes its
        // answer file.
        for (const auto &e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("data", 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    }

    std::string log() const { return scratch_.log(); }

    ScratchDir scratch_{"boardimage"};
    // Initialised from scratch_, so it has to be declared after it.
    const fs::path &dir_ = scratch_.path();
    nic_info nic_;
};

TEST_F(BoardImageTest, AnswersOfTheTool) {
    struct Case {
        const char *answer; // printf format text of the tool's output
        int status;
        int result;
        std::optional<std::string> image;
        std::optional<std::string> server;
        const char *breaks;
    } cases[] = {
        {"srv9#fw-new.bin more words\\nsecond line\\n", 0, 0, "fw-new.bin", "srv9",
         "name replaced; words after a blank and later lines unused"},
        {"srv9#fw-new.bin\\n", 0, 0, "fw-new.bin", "srv9", "no trailing line feed in the name"},
        {"0 no image\\n", 0, 1, "fw-Calvera.bin", std::nullopt, "answer 0: name unchanged"},
        {"srv9\\n", 0, 0, std::nullopt, "srv9\n", "no #: name becomes absent"},
        {"srv9#fw-new.bin\\n", 3, 3, "fw-Calvera.bin", std::nullopt,
         "failing tool: its status, name unchanged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        write_tool(c.answer, c.status);
        // The cases share one fixture, and a run may replace the name or make it absent, so each
        // starts from the same one.
        nic_.pxmlFwImage[0] = "fw-Calvera.bin";
        std::string server;
        EXPECT_EQ(modify_imagename(&nic_, &server), c.result);
        EXPECT_EQ(nic_.pxmlFwImage[0], c.image);
        if (c.server) {
            EXPECT_EQ(server, *c.server);
        }
        EXPECT_EQ(answer_files(), std::vector<std::string>{}) << "answer file left behind";
    }
    // Every call asked about the adapter with the documented command line.
    std::string expected_args;
    // One pair of lines per case, the failing one included, since the script records its arguments
    // before it exits.
    for (size_t i = 0; i < std::size(cases); i++)
        expected_args += "imgfile\n04:00.0\n";
    EXPECT_EQ(read_text(dir_ / "args.txt"), expected_args);
    // Comes from the case with status 3. The rest of the file name is random, so the match stops
    // at "data".
    EXPECT_NE(log().find("command failed: ./getmlnxinfo imgfile 04:00.0 > data"),
              std::string::npos);
}

TEST_F(BoardImageTest, MissingToolFails) {
    std::string server = "untouched";
    int result = modify_imagename(&nic_, &server);
    EXPECT_NE(result, 0);
    // 1 would mean that the tool ran and found no image, which a caller must be able to tell from
    // a tool that could not run.
    EXPECT_NE(result, 1);
    EXPECT_EQ(nic_.pxmlFwImage[0], "fw-Calvera.bin");
    EXPECT_EQ(server, "untouched");
    EXPECT_NE(log().find("[ERROR]    "), std::string::npos);
    EXPECT_NE(log().find("command failed: ./getmlnxinfo imgfile 04:00.0 > data"),
              std::string::npos);
    EXPECT_TRUE(answer_files().empty());
}

// An address from a report that is not a plain bb:dd.f never reaches the
// shell: the tool is not started and no file of the injected command appears.
TEST_F(BoardImageTest, AddressesThatMustNotReachTheShell) {
    // This tool would succeed if started, so a result of 2 and a missing args.txt can only come
    // from the address being refused.
    write_tool("srv9#fw-new.bin\\n", 0);
    const char *bad[] = {
        "04;touch PWNED;:00.0",  // a command after the bus part
        "04:00.0 ; touch PWNED", // a command after a valid address
        "$(touch PWNED):00.0",   // command substitution
        "",                      // nothing to ask about
    };
    for (const char *address : bad) {
        nic_.pbus_info = address;
        EXPECT_EQ(modify_imagename(&nic_, nullptr), 2) << address;
        EXPECT_EQ(nic_.pxmlFwImage[0], "fw-Calvera.bin") << address;
    }
    // An absent address is read as an empty text and so refused by the same test as "".
    nic_.pbus_info = std::nullopt;
    EXPECT_EQ(modify_imagename(&nic_, nullptr), 2) << "absent address";
    EXPECT_FALSE(fs::exists(dir_ / "PWNED"));
    EXPECT_FALSE(fs::exists(dir_ / "args.txt")) << "the tool was started";
    // The address is judged before the temporary file is made, so a refusal has nothing to clean
    // up.
    EXPECT_TRUE(answer_files().empty());
}

TEST_F(BoardImageTest, UnreadableAnswerFile) {
    std::string data = "stale";
    // The command succeeds, so the 2 comes from opening the file. The stale text is gone because
    // data is cleared before anything else.
    EXPECT_EQ(get_mlnx_info("true", data, 4096, "no-such-file", " "), 2);
    EXPECT_EQ(data, "");
    EXPECT_NE(log().find("unable to open file no-such-file\n"), std::string::npos);
}

// The first line is read whole up to the room given, line feed included.
TEST_F(BoardImageTest, FirstLineBoundedByRoom) {
    std::string data;
    // A room of 5 leaves 4 characters, as one is kept back: reading stops after "abcd", before the
    // line feed is reached.
    ASSERT_EQ(get_mlnx_info("printf 'abcdefgh\\nnext\\n' > answer", data, 5, "answer", " "), 0);
    EXPECT_EQ(data, "abcd");
    ASSERT_EQ(get_mlnx_info("printf 'srv#img\\n' > answer", data, 4096, "answer", " "), 0);
    EXPECT_EQ(data, "srv#img\n");
    ASSERT_EQ(get_mlnx_info(": > answer", data, 4096, "answer", " "), 0);
    EXPECT_EQ(data, "") << "empty file";
}

} // namespace
