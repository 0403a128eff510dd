// SPDX-License-Identifier: GPL-2.0-or-later
// The image check against nic_fw/SHA256SUMS and its signature, on the
// simulated server: what is burnt, what is refused, and what the operator
// is told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "scenario.h"
#include "simulated_server.h"

using namespace scenario;
namespace fs = std::filesystem;

namespace {

const std::string ERROR_TAG = "[ERROR]    ";
const std::string INFO_TAG = "[INFO]     ";

// Two throwaway signing keys, made once per test process with gpg --batch in
// temporary homes: the one the server trusts and a stranger's.
class Keys {
  public:
    // Creates the directory, then a home and a key for each name, then the two exports. Any
    // failure returns early with ready_ still false; the object is complete even so, and its
    // destructor removes what was made.
    Keys() {
        std::string templ = "/tmp/runpak-gpg-XXXXXX"; // short: gpg-agent's socket lives here
        // mkdtemp replaces the six X in place, so it needs a writable buffer and not a literal.
        // root_ is set only after it succeeds, which keeps the destructor from removing a
        // directory that was not made here.
        if (!mkdtemp(templ.data()))
            return;
        root_ = templ;
        for (const char *who : {"trusted", "stranger"}) {
            const std::string home = root_ + "/" + who;
            fs::create_directory(home);
            // gpg complains about a home directory that other users can enter, so it is limited to
            // its owner before the first call.
            fs::permissions(home, fs::perms::owner_all);
            // The empty passphrase lets gpg work without a prompt. The key can sign but not
            // encrypt, and it does not expire.
            if (!gpg(home, "--passphrase '' --quick-gen-key 'runpak " + std::string(who) + " <" +
                               who + "@example.org>' ed25519 sign never"))
                return;
        }
        // Both exports must succeed for ready_ to become true, so a test that has checked ready()
        // can rely on the two .gpg files as well as on the homes.
        ready_ = gpg(home("trusted"), "--export > " + root_ + "/trusted.gpg") &&
                 gpg(home("stranger"), "--export > " + root_ + "/stranger.gpg");
    }
    ~Keys() {
        // An agent already gone is as good as a stopped one.
        for (const char *who : {"trusted", "stranger"}) {
            // The agent that gpg starts for a home keeps running after the command ends. It is
            // stopped before its directory is removed, or it would stay behind without a home. The
            // status is stored only so that the compiler does not warn about an ignored result.
            const int status = std::system(
                ("gpgconf --homedir " + home(who) + " --kill gpg-agent 2>/dev/null").c_str());
            static_cast<void>(status);
        }
        if (!root_.empty())
            fs::remove_all(root_);
    }
    bool ready() const { return ready_; }
    std::string home(const std::string &who) const { return root_ + "/" + who; }
    // The binary export of a key, as an administrator puts it into trusted.d.
    std::string exported(const std::string &who) const { return root_ + "/" + who + ".gpg"; }

    // Writes a detached signature of `file` to `sig`.
    bool sign(const std::string &who, const std::string &file, const std::string &sig) const {
        // Under --batch gpg cannot ask whether to replace a file; --yes answers in advance, so a
        // second signature can overwrite the first. The paths are put in single quotes for the
        // shell and must not contain one themselves.
        return gpg(home(who), "--yes --detach-sign -o '" + sig + "' '" + file + "'");
    }

    // The key's fingerprint (40 hex digits), as gpg lists it; "" when it cannot.
    std::string fingerprint(const std::string &who) const {
        const std::string file = root_ + "/" + who + ".fpr";
        // In the colon listing a record of type fpr has the fingerprint in field 10. awk stops
        // after the first, so a subkey's fingerprint could not follow. The pipeline's status is
        // that of awk, so when gpg fails the file is simply empty and getline leaves the result
        // "".
        if (!gpg(home(who),
                 "--with-colons -k | awk -F: '$1 == \"fpr\" {print $10; exit}' > '" + file + "'"))
            return {};
        std::ifstream in(file);
        std::string fpr;
        std::getline(in, fpr);
        return fpr;
    }

  private:
    // The arguments are pasted unquoted into a shell command, which lets callers add redirections
    // and pipes but makes quoting their task. Error output is discarded, so a failure shows only
    // as false. Loopback mode takes the passphrase from the command line instead of opening a
    // dialog.
    static bool gpg(const std::string &home, const std::string &args) {
        const std::string cmd = "GNUPGHOME='" + home +
                                "' gpg --batch --quiet --pinentry-mode loopback " + args +
                                " 2>/dev/null";
        return std::system(cmd.c_str()) == 0;
    }
    std::string root_;
    bool ready_ = false;
};

const Keys &keys() {
    // Made on the first call and destroyed at the end of the process, so the tests that sign share
    // one pair, and a process that runs none of them does not start gpg at all.
    static Keys k;
    return k;
}

// One adapter running 2.7.1000 and a repository offering 2.9.1000 for it.
void one_adapter_repository(SimulatedServer &s) {
    // The PSID in the entry and in the image must be that of the board the caller described, here
    // MT_1; otherwise nothing is offered or the burn fails for another reason than the one under
    // test.
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-new.bin", "Board A")}));
    s.add_image("fw-new.bin", "MT_1", "2.9.1000");
}

// nic_fw/SHA256SUMS made the way a maintainer makes it.
void make_list(const SimulatedServer &s, const std::string &images = "*.bin") {
    // The list covers what lies in nic_fw at this moment, so images have to be added before and
    // tampered with after. Changing the directory first keeps the names free of a path. The
    // pattern reaches the shell unquoted so that *.bin expands; a name with a blank needs quotes
    // of its own.
    RunResult r = s.run_direct({"sh", "-c", "cd nic_fw && sha256sum " + images + " > SHA256SUMS"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The console text of a run with its diagnostics file's name left out (and
// the file removed), so that two runs' texts can be compared.
std::string console(const RunResult &r) {
    take_diagnostics(r);
    std::string out = r.out;
    const size_t at = out.find("/tmp/data");
    // The name is 15 characters long: the 9 of "/tmp/data" and 6 that differ from run to run.
    // Without this cut two otherwise equal runs would never compare equal.
    if (at != std::string::npos)
        out.erase(at, 15);
    return out;
}

std::string sha256_of(const SimulatedServer &s, const std::string &relative) {
    RunResult r = s.run_direct({"sha256sum", relative});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // sha256sum prints 64 hexadecimal digits, then blanks and the name. The digits alone are kept,
    // as they appear in the refusal.
    return r.out.substr(0, 64);
}

// Changes one byte of a file, keeping its size.
void flip_byte(const SimulatedServer &s, const std::string &relative) {
    // Opening for reading and writing together keeps the contents, where writing alone would empty
    // the file. The file needs at least four bytes.
    std::fstream f(s.path(relative), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(3);
    char c = 0;
    f.get(c);
    // A stream must be repositioned between reading and writing, and the read has moved on to
    // offset 4 as well. The XOR turns "P" (0x50) into "p" (0x70), for example, and a second call
    // would restore the byte.
    f.seekp(3);
    f.put(static_cast<char>(c ^ 0x20));
}

// nic_fw/SHA256SUMS.sig: the list signed with that test key.
void sign_list(const SimulatedServer &s, const std::string &key) {
    // The signature covers the list's bytes as they are now, so the list must exist already, and a
    // later change to it makes the signature bad.
    EXPECT_TRUE(keys().sign(key, s.path("nic_fw/SHA256SUMS"), s.path("nic_fw/SHA256SUMS.sig")));
}

// A trust directory of the server with the given key exports in it.
std::string trust_dir(SimulatedServer &s, const std::vector<std::string> &who) {
    // With no names this still creates the directory, empty, which is a case of its own: a keyring
    // that exists but holds no key. Repeated calls on one server add to what is there and
    // overwrite a key of the same name.
    fs::create_directories(s.path("trusted.d"));
    for (const std::string &w : who)
        fs::copy_file(keys().exported(w), s.path("trusted.d/" + w + ".gpg"),
                      fs::copy_options::overwrite_existing);
    return s.path("trusted.d");
}

RunOptions with_keyring(const std::string &dir, const std::string &stdin_text = "") {
    RunOptions o;
    o.stdin_text = stdin_text;
    // The variable points the program at this test's keyring, so the outcome does not depend on
    // keys installed on the machine that runs the tests.
    o.env = {{"RUNPAK_KEYRING_DIR", dir}};
    return o;
}

std::vector<std::string> burn(const std::string &addr, const std::string &image, bool silent) {
    // Gives the whole expected command, for example mstflint -y -d 04:00.0 -i ./nic_fw/fw-new.bin
    // b, with -s before -y in a silent run. Tests compare it word for word, so a changed option or
    // order fails them.
    std::vector<std::string> argv{"mstflint"};
    if (silent)
        argv.push_back("-s");
    // The elements of a braced list in a range-based for must share one type, so the literals are
    // turned into std::string to go with addr and the joined image path.
    for (const std::string &a : {std::string("-y"), std::string("-d"), addr, std::string("-i"),
                                 "./nic_fw/" + image, std::string("b")})
        argv.push_back(a);
    return argv;
}

// Every case on the same server: an interactive upgrade answered y. A
// refused image is not burnt, is logged and shown with the reason, and
// fails the run like a failed burn.
TEST(ImageIntegrity, BurnOnlyWhatTheListVouchesFor) {
    // Without keys the signature cases would fail for misleading reasons, so the test ends here
    // with the real one.
    ASSERT_TRUE(keys().ready()) << "gpg could not make the test keys";
    struct Case {
        const char *name;
        // Prepares nic_fw/ and returns the keyring directory for the run.
        std::function<std::string(SimulatedServer &)> prepare;
        bool burnt;
        std::vector<std::string> reason; // all in the logged and shown refusal
        const char *breaks;
    };
    // Filled in while that case's prepare runs and read after the program has finished, so they
    // live outside the table and the lambdas capture them by reference.
    std::string expected, actual; // the image's digests in the mismatch case
    // A path that does not exist means that no keys are installed. This differs from the empty
    // directory trust_dir makes for no names, with which a signature is refused.
    std::string none = "/nonexistent-keyring";
    const Case cases[] = {
        {"list right",
         [&](SimulatedServer &s) {
             make_list(s);
             return none;
         },
         true,
         {},
         "a listed, unchanged image must be burnt"},
        {"no list",
         [&](SimulatedServer &) { return none; },
         true,
         {},
         "without a list the run must behave as before"},
        {"one byte changed",
         [&](SimulatedServer &s) {
             // The list is made first and so holds the digest of the intact image. Taking the
             // digest again before and after the change gives the two values that the refusal must
             // quote.
             make_list(s);
             expected = sha256_of(s, "nic_fw/fw-new.bin");
             flip_byte(s, "nic_fw/fw-new.bin");
             actual = sha256_of(s, "nic_fw/fw-new.bin");
             return none;
         },
         false,
         {"SHA-256 mismatch: expected ", " (nic_fw/SHA256SUMS), actual "},
         "a changed image must not be burnt"},
        {"not listed",
         [&](SimulatedServer &s) {
             s.add_image("fw-other.bin", "MT_1", "2.8.1000");
             // The list is present and correct but covers just the other image, so the refusal can
             // come only from the lack of a line for fw-new.bin.
             make_list(s, "fw-other.bin");
             return none;
         },
         false,
         {"nic_fw/SHA256SUMS has no line for fw-new.bin"},
         "an image the list does not name must not be burnt"},
        {"malformed line",
         [&](SimulatedServer &s) {
             make_list(s);
             // The line for fw-new.bin stays correct and comes first; the bad line, with 32 digits
             // instead of 64, is number 2. One unreadable line is enough to reject the list even
             // for an image it names properly.
             s.write_file("nic_fw/SHA256SUMS", s.file("nic_fw/SHA256SUMS") +
                                                   "d41d8cd98f00b204e9800998ecf8427e  x.bin\n");
             return none;
         },
         false,
         {"nic_fw/SHA256SUMS line 2 is malformed"},
         "a list with a line that cannot be read must not be trusted"},
        {"listed image missing",
         [&](SimulatedServer &s) {
             make_list(s);
             // Removed after the list was made, so the list still names it and the failure comes
             // from reading the image.
             fs::remove(s.path("nic_fw/fw-new.bin"));
             return none;
         },
         false,
         {"cannot read the image: No such file or directory"},
         "an image that cannot be read must not reach the tool"},
        {"list writable by others",
         [&](SimulatedServer &s) {
             make_list(s);
             // Write permission for the group is added and the other bits stay as they are. The
             // list's contents are still right, so its mode alone causes the refusal.
             fs::permissions(s.path("nic_fw/SHA256SUMS"), fs::perms::group_write,
                             fs::perm_options::add);
             return none;
         },
         false,
         {"nic_fw/SHA256SUMS or its signature may be changed by others"},
         "as root, a list another user may rewrite vouches for nothing"},
        {"list a link to nowhere",
         [&](SimulatedServer &s) {
             // Opening a dangling link fails with the same "No such file or directory" as having
             // no list at all, and having no list permits the burn. The program therefore has to
             // notice that the name exists.
             fs::create_symlink("SHA256SUMS.moved", s.path("nic_fw/SHA256SUMS"));
             return none;
         },
         false,
         {"cannot read nic_fw/SHA256SUMS: No such file or directory"},
         "a list that cannot be read must not count as no list"},
        {"signature a FIFO",
         [&](SimulatedServer &s) {
             make_list(s);
             // Opening a FIFO to read blocks until someone writes to it, and nobody does here. The
             // file type must be checked first, or this case hangs instead of failing.
             EXPECT_EQ(mkfifo(s.path("nic_fw/SHA256SUMS.sig").c_str(), 0644), 0);
             return trust_dir(s, {"trusted"});
         },
         false,
         {"cannot read nic_fw/SHA256SUMS.sig: not a regular file"},
         "the check must not wait on a FIFO for ever"},
        {"signature good",
         [&](SimulatedServer &s) {
             make_list(s);
             sign_list(s, "trusted");
             // Two key files are installed and the signer's is one of them, so a check that tries
             // just one file can fail here.
             return trust_dir(s, {"stranger", "trusted"});
         },
         true,
         {},
         "a list signed by a trusted key must be used"},
        {"unknown key",
         [&](SimulatedServer &s) {
             make_list(s);
             // The signature itself is correct and matches the list. What it lacks is a signer
             // whose key is in the keyring.
             sign_list(s, "stranger");
             return trust_dir(s, {"trusted"});
         },
         false,
         {"nic_fw/SHA256SUMS.sig does not verify nic_fw/SHA256SUMS", "which is not among"},
         "a signature by an untrusted key must not be trusted"},
        {"list altered after signing",
         [&](SimulatedServer &s) {
             s.add_image("fw-other.bin", "MT_1", "2.8.1000");
             make_list(s);
             // The signature is made while the list is complete. The list is rewritten afterwards
             // and the signature file stays as it was, so the two no longer belong together.
             sign_list(s, "trusted");
             // Someone drops the other image's line after signing.
             s.write_file("nic_fw/SHA256SUMS", s.file("nic_fw/SHA256SUMS").substr(79));
             return trust_dir(s, {"trusted"});
         },
         false,
         {"BAD signature"},
         "a changed list must fail its signature"},
        {"signature without keys",
         [&](SimulatedServer &s) {
             make_list(s);
             sign_list(s, "trusted");
             // The directory exists but is empty, so the signature is there and cannot be checked.
             // That must end in a refusal and not be treated as an unsigned list.
             return trust_dir(s, {});
         },
         false,
         {"holds no *.gpg key file"},
         "a signature nobody can check is not a pass"},
        {"signature without list",
         [&](SimulatedServer &s) {
             make_list(s);
             sign_list(s, "trusted");
             // The signature needs the list to be made, so the list is removed last. What remains
             // is a signature on its own, which must not pass for a bundle without any list.
             fs::remove(s.path("nic_fw/SHA256SUMS"));
             return trust_dir(s, {"trusted"});
         },
         false,
         {"nic_fw/SHA256SUMS.sig is present but nic_fw/SHA256SUMS is missing"},
         "removing the list must not switch the check off"},
        {"keys installed, nothing signed",
         [&](SimulatedServer &s) { return trust_dir(s, {"trusted"}); },
         false,
         {"a signed digest list is required because keys are installed in ",
          "trusted.d, and nic_fw/SHA256SUMS is missing"},
         "stripping list and signature from the bundle must not switch the check off"},
        {"keys installed, list unsigned",
         [&](SimulatedServer &s) {
             make_list(s);
             return trust_dir(s, {"trusted"});
         },
         false,
         {"a signed digest list is required because keys are installed in ",
          "trusted.d, and nic_fw/SHA256SUMS.sig is missing"},
         "stripping the signature alone must not either"},
        {"armored key installed, list unsigned",
         [&](SimulatedServer &s) {
             make_list(s);
             std::string dir = trust_dir(s, {});
             // The file is the same export that trust_dir would install as .gpg, under a name
             // ending in .asc. Its presence is enough to make a signed list a requirement, as the
             // expected reason shows.
             fs::copy_file(keys().exported("trusted"), dir + "/trusted.asc");
             return dir;
         },
         false,
         {"a signed digest list is required because keys are installed in ",
          "trusted.d, and nic_fw/SHA256SUMS.sig is missing"},
         "a key gpgv cannot read still asks for signed lists"},
        {"keyring writable by others",
         [&](SimulatedServer &s) {
             make_list(s);
             sign_list(s, "trusted");
             std::string dir = trust_dir(s, {"trusted"});
             // Key, list and signature are all in order; the directory alone is opened to
             // everyone. The mode is replaced as a whole, so it does not depend on the umask.
             fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
             return dir;
         },
         false,
         {"nic_fw/SHA256SUMS.sig does not verify nic_fw/SHA256SUMS: the keyring directory ",
          "trusted.d may be changed by others"},
         "as root, a key anyone could have dropped in vouches for nothing"},
        {"key file of another user",
         [&](SimulatedServer &s) {
             make_list(s);
             sign_list(s, "trusted");
             std::string dir = trust_dir(s, {"stranger", "trusted"});
             // Giving a file to another user takes root's rights, so this case expects the tests
             // to run with them. The signer's own key file stays untouched beside it.
             EXPECT_EQ(chown((dir + "/stranger.gpg").c_str(), 65534, 65534), 0);
             return dir;
         },
         false,
         {"nic_fw/SHA256SUMS.sig does not verify nic_fw/SHA256SUMS: the key file ",
          "trusted.d/stranger.gpg may be changed by others"},
         "one foreign key file spoils the keyring, even beside the right key"},
        {"signature not a signature",
         [&](SimulatedServer &s) {
             make_list(s);
             s.write_file("nic_fw/SHA256SUMS.sig", "not a signature\n");
             return trust_dir(s, {"trusted"});
         },
         false,
         {"nic_fw/SHA256SUMS.sig does not verify"},
         "garbage must not verify"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
        // The catalog and the image have to be in place before prepare, which lists, alters or
        // removes them. prepare in turn must finish before the run, as it returns the keyring
        // directory the run is given.
        one_adapter_repository(s);
        const std::string keyring = c.prepare(s);
        // No arguments means the interactive upgrade, and the single "y" answers its one question.
        // The image check therefore takes place after the operator has agreed.
        RunResult r = s.run_with({}, with_keyring(keyring, "y\n"));
        take_diagnostics(r);

        const std::string refusal_start = "Not burning ./nic_fw/fw-new.bin to 04:00.0: ";
        auto refusals = entries_with(s, ERROR_TAG, refusal_start);
        if (c.burnt) {
            EXPECT_EQ(r.exit_code, 0) << c.breaks << "\n" << r.out;
            EXPECT_EQ(s.burn_calls(),
                      std::vector<std::vector<std::string>>{burn("04:00.0", "fw-new.bin", false)});
            EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
            EXPECT_TRUE(refusals.empty()) << s.log();
            continue;
        }
        EXPECT_EQ(r.exit_code, 2) << c.breaks << "\n" << r.out;
        EXPECT_TRUE(s.burn_calls().empty()) << c.breaks;
        EXPECT_EQ(s.installed_version("04:00.0"), "2.7.1000");
        // One refusal and no second one for the same adapter. ASSERT is needed because the entry
        // is indexed below; when it fails, the remaining cases are not run.
        ASSERT_EQ(refusals.size(), 1u) << c.breaks << "\n" << s.log();
        EXPECT_TRUE(entries_with(s, ERROR_TAG, "Upgrade failed").empty()) << s.log();
        // A copy, because the table is const and the digests become known only when prepare has
        // run.
        std::vector<std::string> reason = c.reason;
        // The two digests keep their values after their case, so the name is checked too; without
        // it the later refusals would be searched for them.
        if (!expected.empty() && std::string(c.name) == "one byte changed") {
            reason.push_back("expected " + expected + " (");
            reason.push_back("actual " + actual + "\n");
            EXPECT_NE(expected, actual);
        }
        for (const std::string &part : reason)
            EXPECT_NE(refusals[0].text.find(part), std::string::npos)
                << "missing \"" << part << "\" in " << refusals[0].text;
        // The operator sees the same line, and the run ends as after a failed burn.
        EXPECT_NE(r.out.find(refusals[0].text), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nNIC firmware update completed with errors. \n"), std::string::npos);
        EXPECT_TRUE(entries_with(s, INFO_TAG, "Upgrade SUCCESS").empty());
    }
}

// What the log says about a burn that passed: the match, and the signer when
// the list was signed; nothing at all without a list.
TEST(ImageIntegrity, PassedChecksAreLogged) {
    ASSERT_TRUE(keys().ready());
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
    one_adapter_repository(s);
    RunResult plain = s.run({"-s"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(s.log().find("SHA256SUMS"), std::string::npos) << s.log();

    // The first run has burnt 2.9.1000. Describing the board again with 2.7.1000 gives the second
    // run something to upgrade; otherwise no image would be checked and no match logged.
    s.describe(adapter("04:00.0", "2.7.1000", "MT_1"));
    make_list(s);
    ASSERT_TRUE(
        keys().sign("trusted", s.path("nic_fw/SHA256SUMS"), s.path("nic_fw/SHA256SUMS.sig")));
    // The old log is removed so that the count of exactly one match below refers to the signed
    // run.
    fs::remove(s.path("mstflint.log"));
    RunResult signed_run = s.run_with({"-s"}, with_keyring(trust_dir(s, {"trusted"})));
    EXPECT_EQ(signed_run.exit_code, 0) << signed_run.out;
    EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
    auto passed = entries_with(s, INFO_TAG, "SHA-256 of ./nic_fw/fw-new.bin matches");
    ASSERT_EQ(passed.size(), 1u) << s.log();
    // Asked here: the runs' /tmp is the server's own, which holds no keys.
    const std::string fpr = keys().fingerprint("trusted");
    // fingerprint returns "" when it fails. Checking the length first reports that as such, and
    // not as a wrong log text.
    ASSERT_EQ(fpr.size(), 40u) << fpr;
    EXPECT_EQ(passed[0].text, "SHA-256 of ./nic_fw/fw-new.bin matches nic_fw/SHA256SUMS, signed by "
                              "key " +
                                  fpr + "\n");
}

// A bad signature refuses every burn of the run, here two adapters under -s,
// which shows nothing of it on the console but ends with status 2.
TEST(ImageIntegrity, BadSignatureRefusesEveryBurnOfTheRun) {
    ASSERT_TRUE(keys().ready());
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1") +
                      adapter("05:00.0", "2.7.1000", "MT_2"));
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-a.bin", "Board A"),
                             entry("MT_2", "2.9.1000", "fw-b.bin", "Board B")}));
    s.add_image("fw-a.bin", "MT_1", "2.9.1000");
    s.add_image("fw-b.bin", "MT_2", "2.9.1000");
    // Both images are intact and correctly listed, so only the stranger's signature can cause the
    // refusals.
    make_list(s);
    ASSERT_TRUE(
        keys().sign("stranger", s.path("nic_fw/SHA256SUMS"), s.path("nic_fw/SHA256SUMS.sig")));
    RunResult r = s.run_with({"-s"}, with_keyring(trust_dir(s, {"trusted"})));

    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(s.burn_calls().empty());
    // Silent mode keeps the reason off the console, so the exit status and the log are the only
    // places where the refusal shows. One entry is required for each adapter: the second must be
    // refused with its reason too, not skipped after the first.
    EXPECT_EQ(r.out.find("Not burning"), std::string::npos) << "silent mode\n" << r.out;
    EXPECT_EQ(entries_with(s, ERROR_TAG,
                           "Not burning ./nic_fw/fw-a.bin to 04:00.0: "
                           "nic_fw/SHA256SUMS.sig does not verify")
                  .size(),
              1u)
        << s.log();
    EXPECT_EQ(entries_with(s, ERROR_TAG,
                           "Not burning ./nic_fw/fw-b.bin to 05:00.0: "
                           "nic_fw/SHA256SUMS.sig does not verify")
                  .size(),
              1u)
        << s.log();
}

// -u checks the image it burns the same way: the tampered image of the
// report's second adapter is refused and fails the run; the first is burnt.
TEST(ImageIntegrity, ReportDrivenUpdateRefusesTheSameWay) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1") +
                      adapter("05:00.0", "2.7.1000", "MT_2"));
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-a.bin", "Board A"),
                             entry("MT_2", "2.9.1000", "fw-b.bin", "Board B")}));
    s.add_image("fw-a.bin", "MT_1", "2.9.1000");
    s.add_image("fw-b.bin", "MT_2", "2.9.1000");
    // The discovery run writes nicdiscovery.xml, which both -u runs below read. It comes before
    // any tampering and finds a newer image for both boards, so the report asks for two upgrades.
    RunResult d = s.run({"-d"});
    ASSERT_EQ(d.exit_code, 0) << d.out;
    make_list(s);

    // Changed after the list was made, so its digest no longer fits. The other image still
    // matches, which shows that one refusal does not stop the remaining devices.
    flip_byte(s, "nic_fw/fw-b.bin");
    RunResult r = s.run({"-u", "nicdiscovery.xml"});
    EXPECT_EQ(s.burn_calls(),
              std::vector<std::vector<std::string>>{burn("04:00.0", "fw-a.bin", true)});
    EXPECT_EQ(s.installed_version("05:00.0"), "2.7.1000");
    EXPECT_EQ(r.exit_code, 2) << "a refused image is a failed burn\n" << r.out;
    EXPECT_EQ(entries_with(s, ERROR_TAG,
                           "Not burning ./nic_fw/fw-b.bin to 05:00.0: SHA-256 "
                           "mismatch")
                  .size(),
              1u)
        << s.log();

    // Now both images differ from their digests. The report is unchanged and still asks for both
    // upgrades, so the first adapter is tried again and refused this time.
    flip_byte(s, "nic_fw/fw-a.bin");
    r = s.run({"-u", "nicdiscovery.xml"});
    EXPECT_EQ(r.exit_code, 2) << "every device failed\n" << r.out;
    // The server's record of burns runs across its runs, so the one burn counted here is that of
    // the run before.
    EXPECT_EQ(s.burn_calls().size(), 1u) << "no new burn";
}

// -c names every offered image the list does not cover, once, after the
// listing; nothing without a list or when the list covers everything.
TEST(ImageIntegrity, ListingNamesUncoveredImages) {
    // Both boards have the same PSID, so each image is offered twice in the listing. An uncovered
    // image must still be named once.
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1") +
                      adapter("05:00.0", "2.7.1000", "MT_1"));
    s.write_catalog(catalog({entry("MT_1", "2.8.1000", "fw-old.bin", "Board A"),
                             entry("MT_1", "2.9.1000", "fw new.bin", "Board A")}));
    s.add_image("fw-old.bin", "MT_1", "2.8.1000");
    s.add_image("fw new.bin", "MT_1", "2.9.1000");
    // This output without a list is the base for the comparisons below. Each later run must print
    // the same text, followed by nothing but the expected notes.
    const std::string without = console(s.run({"-c"}));
    EXPECT_EQ(without.find("SHA256SUMS"), std::string::npos) << without;

    make_list(s);
    EXPECT_EQ(console(s.run({"-c"})), without);

    // The inner quotes are for the shell in make_list, which would otherwise take the name as two
    // files. The blank also checks that a list line's file name is read to its end, since this
    // image must not be reported.
    make_list(s, "'fw new.bin'");
    RunResult partial = s.run({"-c"});
    EXPECT_EQ(partial.exit_code, 0);
    EXPECT_EQ(console(partial), without + "not in nic_fw/SHA256SUMS: fw-old.bin\n");

    s.write_file("nic_fw/SHA256SUMS", s.file("nic_fw/SHA256SUMS") + "nonsense\n");
    EXPECT_EQ(console(s.run({"-c"})),
              without + "not in nic_fw/SHA256SUMS: fw-old.bin\n"
                        "nic_fw/SHA256SUMS line 2 is malformed: not a digest line (64 hexadecimal "
                        "digits, blanks, file name)\n");
    EXPECT_TRUE(s.burn_calls().empty());
}

// A 64 MiB image goes through the check (and the burn) like a small one.
TEST(ImageIntegrity, LargeImage) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-large.bin", "Board A")}));
    {
        // The inner block closes the stream and so writes out its buffer before make_list reads
        // the file; otherwise the digest could be that of a shorter image.
        std::ofstream image(s.path("nic_fw/fw-large.bin"), std::ios::binary);
        image << "RUNPAK-TEST-IMAGE\nPSID=MT_1\nVERSION=2.9.1000\n";
        // 1023 characters and a line end make 1024 bytes, and 64 * 1024 of them make 64 MiB on top
        // of the header. The header comes first because it holds the PSID and the version for this
        // board.
        const std::string pad = std::string(1023, 'x') + "\n";
        for (int i = 0; i < 64 * 1024; i++)
            image << pad;
    }
    make_list(s);
    RunResult r = s.run({"-s"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
    // The burn alone would also succeed without a list, so the logged match is what shows that the
    // large file was really compared.
    EXPECT_EQ(entries_with(s, INFO_TAG, "SHA-256 of ./nic_fw/fw-large.bin matches").size(), 1u);
}

} // namespace
