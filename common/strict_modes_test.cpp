// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/strict_modes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Builds one small directory tree per table row, runs check_for_root on a path in it and compares
// the verdict, the name to use and the line on standard error. Each tree has a numbered directory
// of its own, so the owners, modes and links of one case cannot affect another. InDirectory moves
// the process for a case, because the verdict on a sticky directory depends on where the working
// directory lies. The rows need real root: they hand files to another user, and the check trusts
// every path when the effective user is not root.
void make_file(const fs::path &p) {
    std::ofstream(p) << "x\n";
    fs::permissions(p, fs::perms(0644));
}

// The working directory meanwhile.
class InDirectory {
  public:
    // old_ is initialized before the body changes directory, so it holds the place to return to.
    explicit InDirectory(const fs::path &dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(old_); }
    // A copy would change the directory back a second time, at its own end.
    InDirectory(const InDirectory &) = delete;
    InDirectory &operator=(const InDirectory &) = delete;

  private:
    fs::path old_;
};

// A sticky directory tmp that others may write, holding a file f of root's.
void sticky_tmp_with_file(const fs::path &d) {
    fs::create_directory(d / "tmp");
    // Set apart from the creation, whose mode is cut by the umask and has no sticky bit.
    fs::permissions(d / "tmp", fs::perms(01777));
    make_file(d / "tmp/f");
}

// The walk on a tree of its own, as root (as runpak runs): what is trusted,
// the name it is to be used by, and the culprit of a refusal.
TEST(StrictModesWalk, JudgesEveryDirectoryOnTheWay) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the checks apply to root only";
    ScratchDir dir("strict-walk", ScratchDir::Enter::No);
    // A link above the scratch directory would make the walk return a resolved name, and the cases
    // that expect their path unchanged would fail.
    const fs::path top = fs::canonical(dir.path());
    fs::permissions(top, fs::perms(0755));
    struct Case {
        std::function<void(const fs::path &)> make; // in top/case
        std::string path;                           // relative to top/case
        std::string use;     // the name to use, relative to top/case; "=" the path itself
        std::string culprit; // relative to top/case, "" when trusted
        std::string fault;
        const char *breaks;
        std::string cwd = ""; // the working directory, relative to top/case; "" the test's own
    } cases[] = {
        {[](const fs::path &d) { make_file(d / "f"); }, "f", "=", "", "",
         "a plain file of root's is used by its own name"},
        {[](const fs::path &d) {
             fs::create_directories(d / "real/deep");
             make_file(d / "real/deep/f");
             fs::create_symlink("real/deep", d / "hop");
             fs::create_symlink("hop/f", d / "f");
         },
         "f", "real/deep/f", "", "", "links are resolved a component at a time"},
        {[](const fs::path &d) {
             fs::create_directories(d / "t/bin");
             make_file(d / "t/bin/f");
             // Only the directory t changes hands; bin and f stay root's, so the refusal must come
             // from t itself.
             EXPECT_EQ(chown((d / "t").c_str(), 65534, 65534), 0);
             fs::create_symlink(d / "t/bin/f", d / "f");
         },
         "f", "", "t", "is owned by user 65534, not root",
         "a link whose target's grandparent is another user's"},
        {[](const fs::path &d) {
             fs::create_directories(d / "t/bin");
             make_file(d / "t/bin/f");
             fs::permissions(d / "t", fs::perms(0775));
             // In the directory numbered 3 the link reads "../3/t/bin": the walk climbs to top,
             // enters 3 again and then meets t.
             fs::create_symlink("../" + d.filename().string() + "/t/bin", d / "b");
             fs::create_symlink("b/f", d / "f");
         },
         "f", "", "t", "is writable by group or others (mode 0775)",
         "a relative link that climbs out and back in"},
        {[](const fs::path &d) {
             fs::create_directory(d / "tmp");
             fs::permissions(d / "tmp", fs::perms(01777));
             make_file(d / "tmp/f");
         },
         "tmp/f", "=", "", "", "a sticky directory on the way passes an entry of root's"},
        {[](const fs::path &d) {
             fs::create_directory(d / "tmp");
             fs::permissions(d / "tmp", fs::perms(01777));
             make_file(d / "tmp/f");
             EXPECT_EQ(chown((d / "tmp/f").c_str(), 65534, 65534), 0);
         },
         "tmp/f", "", "tmp/f", "is owned by user 65534, not root",
         "but not one of another user, who may replace it"},
        {[](const fs::path &d) {
             fs::create_directory(d / "tmp");
             fs::permissions(d / "tmp", fs::perms(01777));
             fs::create_directory(d / "root");
             make_file(d / "root/f");
             fs::create_symlink(d / "root/f", d / "tmp/f");
             // lchown changes the link itself, where chown would follow it to root/f. The link's
             // owner counts here because tmp is writable by others.
             EXPECT_EQ(lchown((d / "tmp/f").c_str(), 65534, 65534), 0);
         },
         "tmp/f", "", "tmp/f", "is owned by user 65534, not root",
         "nor a link of theirs, whatever it leads to"},
        {[](const fs::path &d) {
             fs::create_directory(d / "g");
             make_file(d / "g/f");
             EXPECT_EQ(chown((d / "g").c_str(), 65534, 65534), 0);
             fs::create_directory(d / "ok");
             // Shortening the text "ok/up/../ok" to "ok/ok" would never visit g. The walk follows
             // up to g first and refuses there, before it reaches the "..".
             fs::create_symlink("../g", d / "ok/up");
         },
         "ok/up/../ok", "", "g", "is owned by user 65534, not root",
         "a directory passed through on the way counts, even when left by .."},
        {[](const fs::path &d) {
             // Each hop counts as one link, so the 41st ends the walk. The culprit is then the
             // path as given, not the link reached last.
             fs::create_symlink("b", d / "a");
             fs::create_symlink("a", d / "b");
         },
         "a", "", "a", "leads through more than 40 links", "a loop of links ends"},
        {[](const fs::path &) {}, "missing", "=", "", "", "a missing file fails where it is used"},
        {[](const fs::path &d) {
             fs::create_directory(d / "tmp");
             fs::permissions(d / "tmp", fs::perms(01777));
         },
         "tmp/missing", "", "tmp/missing", "is missing from a directory where others may create it",
         "but not where another user could create it after the check"},
        {sticky_tmp_with_file, "tmp/f", "=", "", "",
         "a sticky directory above the working directory passes, as /tmp", "tmp/work"},
        {sticky_tmp_with_file, "tmp/f", "", "tmp", "is writable by group or others (mode 1777)",
         "a sticky working directory: others could create what runpak looks for there", "tmp"},
        {sticky_tmp_with_file, "tmp/f", "", "tmp", "is writable by group or others (mode 1777)",
         "a sticky directory below the working directory, as nic_fw/", "."},
        {[](const fs::path &d) {
             sticky_tmp_with_file(d);
             fs::create_directory(d / "work");
             // The link's last component, tmp, takes the link's place in the working tree, so its
             // sticky bit no longer excuses it.
             fs::create_directory_symlink(d / "tmp", d / "work/fw");
         },
         "work/fw/f", "", "tmp", "is writable by group or others (mode 1777)",
         "a link in the working directory to a sticky directory: it stands for the link", "work"},
        {[](const fs::path &d) {
             fs::create_directories(d / "tmp/fw");
             fs::permissions(d / "tmp", fs::perms(01777));
             make_file(d / "tmp/fw/f");
             fs::create_directory(d / "work");
             // Of "..", "tmp" and "fw" only the last stands for the link. tmp is judged as a
             // directory on the way, where the sticky bit suffices, and fw is root's with no write
             // bit for others.
             fs::create_directory_symlink("../tmp/fw", d / "work/fw");
         },
         "work/fw/f", "tmp/fw/f", "", "",
         "but a link to a directory of root's in a sticky one passes it on the way", "work"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        reset_strict_modes();
        const fs::path d = top / std::to_string(n++);
        fs::create_directory(d);
        // A umask such as 002 would leave the directory writable by its group, and every case
        // would be refused here instead of at its own culprit.
        fs::permissions(d, fs::perms(0755));
        c.make(d);
        const std::string path = (d / c.path).string();
        // Creates a working directory that make did not, such as tmp/work; for an empty cwd it
        // names the case directory, which exists already.
        fs::create_directories(d / c.cwd);
        // Lives to the end of the loop body, so the second check below runs from the same
        // directory, and the old one returns on continue too.
        const InDirectory in(c.cwd.empty() ? fs::current_path() : d / c.cwd);
        testing::internal::CaptureStderr();
        const TrustedPath got = check_for_root(path);
        const std::string err = testing::internal::GetCapturedStderr();
        // An empty culprit in the table stands for a trusted path.
        EXPECT_EQ(got.trusted, c.culprit.empty()) << err;
        if (c.culprit.empty()) {
            EXPECT_EQ(got.use, c.use == "=" ? path : (d / c.use).string());
            EXPECT_EQ(err, "");
            continue;
        }
        const std::string culprit = c.culprit == c.path ? path : (d / c.culprit).string();
        // rfind from position 0 can match only at the start, so this is a prefix test: the advice
        // that may follow the fault is not compared.
        EXPECT_EQ(err.rfind("Refusing to use " + path + " as root: " + culprit + " " + c.fault, 0),
                  0u)
            << err;
        // Told once per path and run.
        testing::internal::CaptureStderr();
        // The path is still refused; only the message is held back, since the first check recorded
        // the path as told.
        EXPECT_FALSE(root_may_use(path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // The record of told paths lasts as long as the process, so it is emptied for whatever test
    // runs next.
    reset_strict_modes();
}

} // namespace
