// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/image_choice.h"

#include <gtest/gtest.h>

#include "run_state.h"

#include <cstdio>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cli/event_log.h"
#include "cli/flags.h"
#include "inventory/nic_table.h"
#include "upgrade/version.h"

namespace {

// Owns the process state the image choice reads and writes: the table, the
// flags, the event log and standard input.
class ImageChoiceTest : public testing::Test {
  protected:
    // Gives each test a table of one blank record, no options set, zeroed counters and an empty
    // log file, so that results depend only on what the test itself sets up.
    void SetUp() override {
        g_iFlag = 0;
        silent = 0;
        fw_invalid = 0;
        fw_invalid_count = 0;
        ver_buf.clear();
        g_ninfo.assign(1, nic_info{});
        g_nNics = 1;
        log_path_ = temp_name("log");
        pmstflint_fout = fopen(log_path_.c_str(), "w+");
        ASSERT_NE(pmstflint_fout, nullptr);
        log_mellanox_event_text = 1;
    }
    void TearDown() override {
        fclose(pmstflint_fout);
        pmstflint_fout = nullptr;
        unlink(log_path_.c_str());
        // input_path_ is set only when a test supplied input. Pointing stdin at /dev/null then
        // keeps unread lines from answering a question in a later test.
        if (!input_path_.empty()) {
            EXPECT_NE(freopen("/dev/null", "r", stdin), nullptr);
            unlink(input_path_.c_str());
        }
        reset_run_state();
    }

    // mkstemp replaces the X characters in place and creates the file. Only the name is wanted, so
    // the descriptor is closed at once; the caller has to unlink the file.
    static std::string temp_name(const char *what) {
        std::string name = std::string("/tmp/imgchoice_") + what + "_XXXXXX";
        int fd = mkstemp(name.data());
        if (fd >= 0)
            close(fd);
        return name;
    }

    // Standard input from now on holds exactly text.
    void give_input(const std::string &text) {
        // A test may call this several times, as the table of answers does for each row; the
        // previous file is removed first because only the latest name is remembered for TearDown.
        if (!input_path_.empty())
            unlink(input_path_.c_str());
        input_path_ = temp_name("in");
        // The unnamed stream is destroyed at the end of this statement, which writes the text out
        // before stdin opens the file.
        std::ofstream(input_path_, std::ios::binary) << text;
        // freopen also drops buffered characters and the end-of-file state, so a row that follows
        // an empty input can read again.
        ASSERT_NE(freopen(input_path_.c_str(), "r", stdin), nullptr);
    }

    std::string log_text() const {
        // The log is written through a buffered FILE but read back through a separate stream,
        // which would miss whatever is still in the buffer.
        fflush(pmstflint_fout);
        std::ifstream in(log_path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // Record 0 with an installed triple and catalog entries in catalog order.
    nic_info &adapter(VersionTriple installed, std::initializer_list<VersionTriple> catalog) {
        nic_info &nic = g_ninfo[0];
        nic.flags = NIC_USABLE;
        nic.pbus_info = "04:00.0";
        nic.uCurROMmaj = installed.major;
        nic.uCurROMmin = installed.minor;
        nic.uCurROMrel = installed.release;
        for (const VersionTriple &v : catalog) {
            // fw_count serves as the next free index and as the count, so entries are appended. A
            // second call on the same record would add to the first catalog unless the record is
            // reset.
            int i = nic.fw_count++;
            nic.uFwROMmaj[i] = v.major;
            nic.uFwROMmin[i] = v.minor;
            nic.uFwROMrel[i] = v.release;
            nic.pxmlFwImage[i] = "image" + std::to_string(i) + ".bin";
        }
        // The reference points into g_ninfo, so a test can alter the record after it is filled,
        // for instance to clear its flags or rename an image.
        return nic;
    }

    std::string log_path_;
    std::string input_path_;
};

// Same text as fw_version_message produces, so direct calls to nfwu_yesno and whole runs through
// select_firmware expect the same question.
const char kQuestion[] = "Would you like to flash the firmware?\n";

// Needs no fixture, since answer_code depends on its arguments alone. In each row with a non-empty
// answer the default differs from the expected code, so a default returned by mistake shows up as
// a failure.
TEST(AnswerCode, Table) {
    struct Case {
        const char *line;
        int def_ans;
        int expected;
        const char *breaks;
    } cases[] = {
        {"\n", ANSWER_YES, ANSWER_YES, "empty line must take the default"},
        {"\n", ANSWER_NO, ANSWER_NO, "empty line must take the default (no)"},
        {"", ANSWER_YES, ANSWER_YES, "no line feed at all is still empty"},
        {"y\n", ANSWER_NO, ANSWER_YES, "y must override a default of no"},
        {"yes\n", ANSWER_NO, ANSWER_YES, "lower-case word"},
        {"Y\n", ANSWER_NO, ANSWER_YES, "capital letter"},
        {"Yes\n", ANSWER_NO, ANSWER_YES, "capitalised word"},
        {"YES\n", ANSWER_NO, ANSWER_YES, "upper-case word"},
        {"y", ANSWER_NO, ANSWER_YES, "last answer without line feed"},
        {"yEs\n", ANSWER_YES, ANSWER_NO, "mixed case is not in the table"},
        {"Yes \n", ANSWER_YES, ANSWER_NO, "blanks are not trimmed"},
        {"yes\r\n", ANSWER_YES, ANSWER_NO, "a carriage return is part of the answer"},
        {" y\n", ANSWER_YES, ANSWER_NO, "leading blank is not trimmed"},
        {"y\n\n", ANSWER_YES, ANSWER_NO, "only one line feed is removed"},
        {"q\n", ANSWER_YES, ANSWER_QUIT, "q quits"},
        {"Q\n", ANSWER_YES, ANSWER_QUIT, "Q quits"},
        {"quit\n", ANSWER_YES, ANSWER_QUIT, "quit"},
        {"Quit\n", ANSWER_YES, ANSWER_QUIT, "Quit"},
        {"QUIT\n", ANSWER_YES, ANSWER_QUIT, "QUIT"},
        {"qUit\n", ANSWER_YES, ANSWER_NO, "mixed-case quit is not in the table"},
        {"c\n", ANSWER_NO, ANSWER_THIS_AND_STOP, "c flashes this one and stops"},
        {"C\n", ANSWER_NO, ANSWER_THIS_AND_STOP, "C likewise"},
        {"n\n", ANSWER_YES, ANSWER_NO, "n"},
        {"no\n", ANSWER_YES, ANSWER_NO, "no"},
        {"N\n", ANSWER_YES, ANSWER_NO, "N"},
        {"maybe\n", ANSWER_YES, ANSWER_NO, "anything else counts as no"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(answer_code(c.line, c.def_ans), c.expected) << c.breaks;
}

TEST_F(ImageChoiceTest, AsksWithDefaultAndLogsQuestionAndLine) {
    give_input("yes\n");
    testing::internal::CaptureStdout();
    // The default is no, so a yes can come only from the typed line.
    int answer = nfwu_yesno(kQuestion, ANSWER_NO, "n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, ANSWER_YES);
    EXPECT_EQ(out, "Would you like to flash the firmware?\n y/n/q (n):");
    // Question line, a blank, the line as read with its line feed, then the
    // log's own line end.
    EXPECT_EQ(log_text().rfind("[INFO]      [", 0), 0u);
    EXPECT_NE(log_text().find("] Would you like to flash the firmware?\n y/n/q (n): yes\n\n"),
              std::string::npos);
}

TEST_F(ImageChoiceTest, QuestionIsShownBeforeTheAnswerIsRead) {
    // The operator, played by a thread, answers only once the question has
    // reached the terminal; an unflushed question would get no answer.
    int screen[2];
    // The pipe stands in for the terminal: standard output is pointed at screen[1], and the thread
    // reads what arrives at screen[0].
    ASSERT_EQ(pipe(screen), 0);
    input_path_ = temp_name("fifo");
    // temp_name leaves a regular file behind, and mkfifo fails if the name already exists.
    unlink(input_path_.c_str());
    ASSERT_EQ(mkfifo(input_path_.c_str(), 0600), 0);

    bool saw_question = false;
    // The thread has to start before stdin is reopened, because opening a FIFO for reading waits
    // until another party opens it for writing.
    std::thread operator_thread([&] {
        FILE *keyboard = fopen(input_path_.c_str(), "w");
        std::string seen;
        pollfd p{screen[0], POLLIN, 0};
        // The prompt may arrive in pieces, so the text is collected until its end "(y):" appears.
        // The 5000 ms limit on each wait ends the loop if nothing comes, instead of leaving both
        // threads waiting for each other.
        while (seen.find("(y):") == std::string::npos && poll(&p, 1, 5000) == 1) {
            char buf[256];
            ssize_t n = read(screen[0], buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
        saw_question = seen.find("(y):") != std::string::npos;
        // An answer is written in either case, so the main thread is released from its read. A
        // question that was not seen gets "n", which makes both final checks fail.
        fputs(saw_question ? "y\n" : "n\n", keyboard);
        fclose(keyboard);
    });

    // Output buffered earlier has to go out before the switch, or it would land in the pipe with
    // the question.
    fflush(stdout);
    // Keeps a copy of the real standard output, to be put back after the call.
    int terminal = dup(STDOUT_FILENO);
    EXPECT_GE(dup2(screen[1], STDOUT_FILENO), 0);
    ASSERT_NE(freopen(input_path_.c_str(), "r", stdin), nullptr);
    // The shown default "y" and the effective default ANSWER_NO differ on purpose: yorn is only
    // displayed, and a yes here must come from the thread.
    int answer = nfwu_yesno(kQuestion, ANSWER_NO, "y");
    // Anything still buffered goes into the pipe before standard output is restored.
    fflush(stdout);
    EXPECT_GE(dup2(terminal, STDOUT_FILENO), 0);
    close(terminal);
    // Joining comes before the pipe is closed, as the thread reads from it, and before
    // saw_question is read, as the thread writes it.
    operator_thread.join();
    close(screen[0]);
    close(screen[1]);

    EXPECT_TRUE(saw_question);
    EXPECT_EQ(answer, ANSWER_YES);
}

TEST_F(ImageChoiceTest, EndOfInputQuits) {
    give_input("");
    testing::internal::CaptureStdout();
    // With yes as the default, a quit shows that end of input is not treated as an empty line.
    int answer = nfwu_yesno(kQuestion, ANSWER_YES, "y");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, ANSWER_QUIT);
    EXPECT_EQ(out, "Would you like to flash the firmware?\n y/n/q (y):"
                   "Unknown input problem!\nQuit...\n");
    // The question was printed but not logged, because the log entry is made only after a
    // successful read.
    EXPECT_EQ(log_text(), "");
}

TEST_F(ImageChoiceTest, OverlongLineCannotAnswerTheNextQuestion) {
    // 499 characters and then "y": read in 499-character pieces, the tail
    // "y" would answer the second question instead of the "n" meant for it.
    give_input(std::string(499, 'x') + "y\n" + "n\n");
    testing::internal::CaptureStdout();
    int first = nfwu_yesno(kQuestion, ANSWER_YES, "y");
    int second = nfwu_yesno(kQuestion, ANSWER_YES, "y");
    testing::internal::GetCapturedStdout();
    // The 500-character line matches no word, so it counts as no despite the default of yes.
    EXPECT_EQ(first, ANSWER_NO);
    // A leftover "y" would give yes here and an empty leftover would take the default yes, so no
    // proves that the line "n" was read.
    EXPECT_EQ(second, ANSWER_NO);
}

TEST_F(ImageChoiceTest, SilentAndYesAnswerWithoutReading) {
    give_input("n\n");
    for (int32_t option : {FLAG_SILENT, FLAG_SILENT | FLAG_FORCE, FLAG_YES}) {
        g_iFlag = option;
        testing::internal::CaptureStdout();
        // The default is no, so each yes comes from the option and not from def_ans.
        EXPECT_EQ(nfwu_yesno(kQuestion, ANSWER_NO, "n"), ANSWER_YES) << option;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << option;
    }
    EXPECT_EQ(log_text(), "");
    // The operator's "n" is still waiting: nothing was read.
    g_iFlag = 0;
    testing::internal::CaptureStdout();
    // The default is now yes, so only the waiting "n" can produce this no.
    EXPECT_EQ(nfwu_yesno(kQuestion, ANSWER_YES, "y"), ANSWER_NO);
    testing::internal::GetCapturedStdout();
}

TEST_F(ImageChoiceTest, NewerFirmwareListsKeyOrderAndDefaultsToYes) {
    // The catalog lists 2.9.1000 first while the expected output lists 2.7.1000 first, which shows
    // that the rows are sorted before printing.
    adapter({2, 7, 1000}, {{2, 9, 1000}, {2, 7, 1000}});
    give_input("\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(select_firmware(0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Repository has New firmware version for interface 04:00.0................."
                   "Please flash the newer version\n"
                   "\nCurrent Firmware Version is 2.7.1000 on 04:00.0 \n"
                   "Repository has these firmware versions............"
                   "[1] Image Version  2.7.1000\n"
                   "[2] Image Version  2.9.1000\n"
                   "Would you like to flash the firmware?\n y/n/q (y):");
    // The empty line took the default yes, and selecting added its bit without losing NIC_USABLE.
    EXPECT_EQ(g_ninfo[0].flags, NIC_USABLE | NIC_SELECTED);
    ASSERT_EQ(ver_buf.size(), 2u);
    EXPECT_EQ(ver_buf[1], "2.9.1000");
    EXPECT_EQ(log_text().find("WARNING"), std::string::npos);
}

TEST_F(ImageChoiceTest, UpToDateWarnsAndDefaultsToNo) {
    // An entry equal to the installed version does not count as newer.
    adapter({2, 9, 1000}, {{2, 9, 1000}});
    give_input("\n");
    testing::internal::CaptureStdout();
    select_firmware(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\nCurrent Firmware Version is 2.9.1000 on 04:00.0 \n"
                   "Repository has these firmware versions............"
                   "[1] Image Version  2.9.1000\n"
                   "Repository doesn't have newer firmware version, Installed firmware version is "
                   "the latest one..........Please Quit the updation.\n"
                   "Would you like to flash the firmware?\n y/n/q (n):");
    // The default no clears the whole record, including NIC_USABLE.
    EXPECT_EQ(g_ninfo[0].flags, 0);
    EXPECT_NE(log_text().find("[WARNING]   ["), std::string::npos);
    EXPECT_NE(log_text().find("] *** WARNING *** - Installed firmware is the latest firmware\n\n"),
              std::string::npos);
    // fw_invalid belongs to the silent skip; declining at the prompt leaves it alone.
    EXPECT_EQ(fw_invalid, 0);
}

TEST_F(ImageChoiceTest, NewerCheckUsesVersionRuleNotKeyOrder) {
    // 2.10.0 is newer than the installed 2.9.5 although its key is smaller.
    adapter({2, 9, 5}, {{2, 10, 0}});
    give_input("\n");
    testing::internal::CaptureStdout();
    select_firmware(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Repository has New firmware version for interface 04:00.0", 0), 0u) << out;
    // An empty line selects the record only if the default was yes, so this also confirms which
    // question was asked.
    EXPECT_EQ(g_ninfo[0].flags & NIC_SELECTED, NIC_SELECTED);
}

TEST_F(ImageChoiceTest, NoCatalogEntriesShowsOnlyInstalledVersion) {
    adapter({2, 7, 1000}, {});
    // Without entries nothing can be newer, so the default is no and the typed "y" has to override
    // it.
    give_input("y\n");
    testing::internal::CaptureStdout();
    select_firmware(0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Repository has these firmware versions"), std::string::npos);
    EXPECT_NE(out.find("Installed firmware version is the latest one"), std::string::npos);
    EXPECT_EQ(g_ninfo[0].flags & NIC_SELECTED, NIC_SELECTED);
}

TEST_F(ImageChoiceTest, SilentAloneSkipsUpToDateAdapter) {
    adapter({2, 9, 1000}, {{2, 9, 1000}});
    g_iFlag = FLAG_SILENT | FLAG_FLASHED; // outcome bits do not count
    testing::internal::CaptureStdout();
    select_firmware(0);
    // This path still calls print_message several times, so the empty capture shows that
    // FLAG_SILENT mutes it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_ninfo[0].flags, 0);
    EXPECT_EQ(fw_invalid, 1);
    EXPECT_EQ(fw_invalid_count, 1);
    // Silence covers the screen only; the warning still reaches the log.
    EXPECT_NE(log_text().find("Installed firmware is the latest firmware"), std::string::npos);
}

TEST_F(ImageChoiceTest, SilentForceSelectsUpToDateAdapter) {
    adapter({2, 9, 1000}, {{2, 9, 1000}});
    g_iFlag = FLAG_SILENT | FLAG_FORCE;
    testing::internal::CaptureStdout();
    select_firmware(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The question carries a default of no here, but nfwu_yesno answers yes for FLAG_SILENT before
    // looking at it.
    EXPECT_EQ(g_ninfo[0].flags, NIC_USABLE | NIC_SELECTED);
    EXPECT_EQ(fw_invalid, 0);
    EXPECT_EQ(fw_invalid_count, 0);
}

TEST_F(ImageChoiceTest, AnswersSetRecordAndRunBits) {
    struct Case {
        const char *input;
        int32_t flags;
        int32_t run_bits;
        const char *breaks;
    } cases[] = {
        {"y\n", NIC_USABLE | NIC_SELECTED, 0, "yes selects"},
        {"c\n", NIC_USABLE | NIC_SELECTED, FLAG_STOP, "c selects and stops the walk"},
        {"q\n", 0, FLAG_CANCELLED, "quit clears the record and cancels"},
        {"", 0, FLAG_CANCELLED, "end of input acts as quit"},
        {"n\n", 0, 0, "no clears every bit of the record"},
    };
    for (const Case &c : cases) {
        // select_firmware only adds bits to g_iFlag, so a FLAG_STOP left from the "c" row would
        // spoil the exact comparison in the next one.
        g_iFlag = 0;
        // A new record sets fw_count back to 0; otherwise adapter would append one more entry for
        // each row.
        g_ninfo.assign(1, nic_info{});
        adapter({2, 7, 1000}, {{2, 9, 1000}});
        give_input(c.input);
        testing::internal::CaptureStdout();
        select_firmware(0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_ninfo[0].flags, c.flags) << c.breaks;
        EXPECT_EQ(g_iFlag, c.run_bits) << c.breaks;
    }
}

TEST_F(ImageChoiceTest, UnusableRecordIsPassedOver) {
    nic_info &nic = adapter({2, 7, 1000}, {{2, 9, 1000}});
    // Removes the NIC_USABLE bit that adapter has just set, leaving the rest of the record filled
    // in.
    nic.flags = 0;
    // This answer would select the record if the question were reached, so flags of 0 mean that it
    // was not.
    give_input("y\n");
    testing::internal::CaptureStdout();
    select_firmware(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_ninfo[0].flags, 0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(ImageChoiceTest, ImageNamedNotAvailableIsWarnedPerEntry) {
    nic_info &nic = adapter({2, 7, 1000}, {{2, 9, 1000}, {2, 8, 0}, {2, 7, 0}});
    nic.pxmlFwImage[0] = "n/a";
    // The marker is searched for inside the name, so a longer name containing "n/a" is reported
    // too. Entry 1 keeps "image1.bin" and must not be.
    nic.pxmlFwImage[2] = "fw-n/a.bin";
    // FLAG_YES answers the question, so this test supplies no input.
    g_iFlag = FLAG_YES;
    testing::internal::CaptureStdout();
    select_firmware(0);
    testing::internal::GetCapturedStdout();
    std::string log = log_text();
    const std::string warning =
        "] Failed to get firmware image filename from nic_fw/NICFWData.xml\n";
    size_t first = log.find(warning);
    ASSERT_NE(first, std::string::npos) << log;
    // Each search starts one character past the previous hit, so the same warning is not found
    // twice. Two hits and then none means exactly two warnings for the three entries.
    size_t second = log.find(warning, first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, second + 1), std::string::npos) << log;
    // Such an entry still takes part in the choice.
    EXPECT_EQ(g_ninfo[0].flags, NIC_USABLE | NIC_SELECTED);
}

} // namespace
