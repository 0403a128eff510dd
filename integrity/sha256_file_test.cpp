// SPDX-License-Identifier: GPL-2.0-or-later
#include "integrity/sha256_file.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "scratch_dir.h"

namespace {

void write_file(const std::filesystem::path &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The process's peak resident size so far, in KiB (VmHWM).
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Known answers (FIPS 180-2 examples), including one that spans many reads.
TEST(Sha256FileTest, KnownDigests) {
    ScratchDir dir("sha256-file", ScratchDir::Enter::No);
    const struct {
        std::string content, hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        write_file(dir / "image.bin", c.content);
        FileDigest d = sha256_file((dir / "image.bin").string());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.hex, c.hex) << c.content.size() << " bytes";
    }
}

TEST(Sha256FileTest, UnreadableFiles) {
    ScratchDir dir("sha256-file", ScratchDir::Enter::No);
    FileDigest missing = sha256_file((dir / "none.bin").string());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "No such file or directory");

    EXPECT_FALSE(sha256_file(dir.path().string()).ok) << "a directory";

    // A FIFO in the image's place must be refused, not waited on.
    ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    FileDigest fifo = sha256_file((dir / "fifo.bin").string());
    EXPECT_FALSE(fifo.ok);
    EXPECT_EQ(fifo.error, "not a regular file");
}

// A 64 MiB image costs the reader a fixed buffer, not the image's size:
// peak resident size is reset just before and read just after.
TEST(Sha256FileTest, LargeImageWithFlatMemory) {
    ScratchDir dir("sha256-file", ScratchDir::Enter::No);
    const std::filesystem::path image = dir / "large.bin";
    {
        std::ofstream out(image, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 64; i++) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ASSERT_TRUE(out.flush());
    }
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        if (!reset.flush())
            GTEST_SKIP() << "peak resident size cannot be reset on this system";
    }
    const long before = peak_kib();
    FileDigest d = sha256_file(image.string());
    const long after = peak_kib();
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.hex.size(), 64u);
    EXPECT_LT(after - before, 8 * 1024) << "peak grew from " << before << " to " << after << " KiB";
}

} // namespace
