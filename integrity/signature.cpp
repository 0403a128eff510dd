// SPDX-License-Identifier: GPL-2.0-or-later
#include "integrity/signature.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "cli/console.h"
#include "common/strict_modes.h"
#include "common/subprocess.h"

namespace {

// Decides, by running gpgv, whether a detached signature over the given bytes was made with a key
// from the keyring directory. verify_signature collects the key files, has check_for_root judge
// the directory and each file, feeds the data to gpgv and reads the status lines it wrote. The
// result is good only when gpgv ended normally with status 0, reported a VALIDSIG and named no
// trouble; the other returns go through refused with a reason for the operator. keyring_files can
// also be used alone, to learn whether keys are installed.
bool ends_with(const std::string &s, std::string_view suffix) {
    return s.size() > suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// unique_ptr does not call this for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

// The words after "[GNUPG:] " of every status line gpgv wrote.
std::vector<std::vector<std::string>> status_lines(const std::string &out) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // plain prefix test; the prefix is 9 characters long.
        if (line.rfind("[GNUPG:] ", 0) != 0)
            continue;
        std::istringstream words(line.substr(9));
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        // Lines without words are dropped, so verify_signature can use w[0] untested.
        if (!w.empty())
            lines.push_back(std::move(w));
    }
    return lines;
}

// The last non-empty line of gpgv's own messages, for the operator.
std::string last_message(const std::string &err) {
    std::string last;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            last = line;
    return last;
}

SignatureCheck refused(std::string why) {
    SignatureCheck c;
    c.why = std::move(why);
    return c;
}

} // namespace

std::string keyring_dir() {
    // A variable that is set but empty counts as unset.
    const char *dir = std::getenv("RUNPAK_KEYRING_DIR");
    return dir && *dir ? dir : "/etc/runpak/trusted.d";
}

// Returns full paths of the *.gpg files, while armored, which may be null, receives the bare names
// of the *.asc files. Names that start with a dot are passed over.
std::vector<std::string> keyring_files(const std::string &dir, std::vector<std::string> *armored) {
    std::vector<std::string> files;
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d)
        return files;
    while (const dirent *e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name[0] == '.')
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        // stat follows links, so a link to a regular key file counts as a key.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (ends_with(name, ".gpg"))
            files.push_back(path);
        else if (ends_with(name, ".asc") && armored)
            armored->push_back(name);
    }
    // readdir promises no order; sorting keeps the order of the keyrings, and the armored key
    // named in messages, the same from run to run.
    std::sort(files.begin(), files.end());
    if (armored)
        std::sort(armored->begin(), armored->end());
    return files;
}

SignatureCheck verify_signature(const std::string &signature_path, std::string_view data) {
    const std::string dir = keyring_dir();
    std::vector<std::string> armored;
    const std::vector<std::string> keys = keyring_files(dir, &armored);
    // A signature that no key can check is refused, not ignored.
    if (keys.empty()) {
        std::string why = "there is no key to check it with: " + dir + " holds no *.gpg key file";
        if (!armored.empty())
            why += " (" + armored[0] + " is armored; gpgv reads keys made with `gpg --dearmor`)";
        return refused(why);
    }

    // The keys decide what is trusted: a directory or key file another user
    // could change is no keyring of root's. Each is handed to gpgv by the
    // name that was judged.
    const TrustedPath home = check_for_root(dir);
    if (!home.trusted)
        return refused("the keyring directory " + dir + " may be changed by others");
    std::vector<std::string> checked_keys;
    for (const std::string &k : keys) {
        const TrustedPath key = check_for_root(k);
        // One doubtful key file refuses the whole check; it is not just left out of the keyrings.
        if (!key.trusted)
            return refused("the key file " + k + " may be changed by others");
        checked_keys.push_back(key.use);
    }

    // The list's bytes go to gpgv on its standard input, so the text that is
    // verified is exactly the text that is then used. The home directory is
    // the keyring directory: gpgv then reads nothing but the keys named.
    std::vector<std::string> argv{"gpgv", "--homedir", home.use, "--status-fd", "1"};
    for (const std::string &k : checked_keys) {
        argv.push_back("--keyring");
        argv.push_back(k);
    }
    // "--" ends the options, so a signature path that starts with a dash is still taken as a path.
    // The final "-" makes standard input the signed data.
    argv.push_back("--");
    argv.push_back(signature_path);
    argv.push_back("-");
    CapturedChild gpgv = run_captured(GPGV_PATH, argv, data);
    if (!gpgv.started)
        return refused(std::string("gpgv could not be started: ") + strerror(errno));
    // By the usual convention, status 127 means that the program could not be run at all.
    if (gpgv.exit_code == 127)
        return refused(std::string("cannot run ") + GPGV_PATH +
                       " (is the gpgv package installed?)");

    std::string signer;
    std::string trouble;
    // "--status-fd 1" puts these lines on standard output, apart from the messages for people on
    // standard error, which last_message draws on.
    for (const auto &w : status_lines(gpgv.out)) {
        const std::string &kw = w[0];
        // Some status lines may carry no argument, so w[1] is read only when it is there.
        const std::string key = w.size() > 1 ? w[1] : "";
        if (kw == "VALIDSIG" && signer.empty())
            signer = key;
        else if (kw == "BADSIG")
            trouble = "BAD signature by key " + key + ": the list or its signature was changed";
        else if (kw == "NO_PUBKEY")
            trouble = "it was made by key " + key + ", which is not among the keys in " + dir;
        else if (kw == "EXPKEYSIG")
            trouble = "the signing key " + key + " has expired";
        else if (kw == "REVKEYSIG")
            trouble = "the signing key " + key + " has been revoked";
        else if (kw == "EXPSIG")
            trouble = "the signature has expired";
        else if (kw == "NODATA")
            trouble = "it holds no OpenPGP signature";
        // Stops at the first named trouble, so that a later line cannot replace the reason.
        if (!trouble.empty() && kw != "VALIDSIG")
            break;
    }
    // Tested before signer: a named trouble refuses even when a VALIDSIG line came earlier.
    if (!trouble.empty())
        return refused(trouble);
    // Neither a clean exit nor a signer is enough alone: status 0 without a VALIDSIG line ends
    // here as "no valid signature (status 0)".
    if (gpgv.exit_code != 0 || gpgv.signal != 0 || signer.empty()) {
        std::string why = gpgv.signal
                              ? format("gpgv was ended by signal %d", gpgv.signal)
                              : format("gpgv found no valid signature (status %d)", gpgv.exit_code);
        const std::string said = last_message(gpgv.err);
        if (!said.empty())
            why += ": " + said;
        return refused(why);
    }
    SignatureCheck c;
    c.good = true;
    c.signer = signer;
    return c;
}
