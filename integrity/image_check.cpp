// SPDX-License-Identifier: GPL-2.0-or-later
#include "integrity/image_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/console.h"
#include "cli/event_log.h"
#include "common/small_file.h"
#include "common/strict_modes.h"
#include "integrity/digest_list.h"
#include "integrity/sha256_file.h"
#include "integrity/signature.h"
#include "upgrade/image_path.h"

namespace {

// A list of thousands of images is well under a megabyte.
constexpr off_t LIST_LIMIT = 16 << 20;

// unknown is kept apart from absent because a failed look must not pass for "no list":
// image_may_be_burnt refuses on unknown, while absent can lead to a burn without a comparison.
enum class Presence { absent, present, unknown };

// A link that leads nowhere counts as present: its use then fails, and the
// burn is refused rather than the check skipped.
Presence presence(const char *path, std::string *why) {
    struct stat st;
    if (lstat(path, &st) == 0)
        return Presence::present;
    // ENOENT also comes back when the directory itself is missing, so having no nic_fw at all
    // counts as having no list. Other errors, such as EACCES, end up as unknown.
    if (errno == ENOENT)
        return Presence::absent;
    *why = strerror(errno);
    return Presence::unknown;
}

// The list at path, of at most LIST_LIMIT bytes, or nullopt with *why set.
std::optional<std::string> read_list_file(const std::string &path, std::string *why) {
    return read_small_file(path, LIST_LIMIT, path, why);
}

std::optional<std::string> read_list(std::string *why) {
    return read_list_file(DIGEST_LIST, why);
}

// The one way to say no in image_may_be_burnt: it puts the same text in the log and on the
// console, and returns false so that a caller can write "return refuse(...)".
bool refuse(const std::string &image_path, const Text &address, const std::string &why) {
    const std::string text =
        "Not burning " + image_path + " to " + text_or_empty(address) + ": " + why;
    log_event(LOG_ERROR, text + "\n");
    print_message(text + "\n");
    return false;
}

} // namespace

bool image_may_be_burnt(const std::string &image, const Text &address, const std::string &file) {
    const std::string image_path = ::image_path(image);
    std::string why;
    const Presence list = presence(DIGEST_LIST, &why);
    if (list == Presence::unknown)
        return refuse(image_path, address, std::string("cannot read ") + DIGEST_LIST + ": " + why);
    const Presence signature = presence(DIGEST_LIST_SIGNATURE, &why);
    if (signature == Presence::unknown)
        return refuse(image_path, address,
                      std::string("cannot read ") + DIGEST_LIST_SIGNATURE + ": " + why);
    // With a trusted key installed, whoever controls the repository must
    // not get past the signature by leaving it out.
    if (list == Presence::absent && signature == Presence::present)
        return refuse(image_path, address,
                      std::string(DIGEST_LIST_SIGNATURE) + " is present but " + DIGEST_LIST +
                          " is missing");
    if (signature == Presence::absent) {
        // An armored key gpgv cannot read still says the administrator
        // wants signed lists: it must not let an unsigned one through.
        const std::string keys = keyring_dir();
        std::vector<std::string> armored;
        if (!keyring_files(keys, &armored).empty() || !armored.empty())
            return refuse(image_path, address,
                          std::string("a signed digest list is required because keys are "
                                      "installed in ") +
                              keys + ", and " +
                              (list == Presence::absent ? DIGEST_LIST : DIGEST_LIST_SIGNATURE) +
                              " is missing");
        if (list == Presence::absent)
            return true;
    }

    // Like the catalog, the list and its signature decide what root burns;
    // they are read by the names that were judged.
    const TrustedPath list_path = check_for_root(DIGEST_LIST);
    const TrustedPath signature_path = check_for_root(DIGEST_LIST_SIGNATURE);
    if (!list_path.trusted || !signature_path.trusted)
        return refuse(image_path, address,
                      std::string(DIGEST_LIST) + " or its signature may be changed by others");
    std::optional<std::string> text = read_list_file(list_path.use, &why);
    if (!text)
        return refuse(image_path, address, why);
    std::string trusted_by;
    if (signature == Presence::present) {
        // gpgv reads the signature itself; it must not be left waiting on a FIFO.
        struct stat st;
        if (stat(signature_path.use.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return refuse(image_path, address,
                          std::string("cannot read ") + DIGEST_LIST_SIGNATURE +
                              ": not a regular file");
        SignatureCheck check = verify_signature(signature_path.use, *text);
        if (!check.good)
            return refuse(image_path, address,
                          std::string(DIGEST_LIST_SIGNATURE) + " does not verify " + DIGEST_LIST +
                              ": " + check.why);
        trusted_by = ", signed by key " + check.signer;
    }

    const DigestList digests = parse_digest_list(*text);
    if (digests.bad_line != 0)
        return refuse(image_path, address,
                      format("%s line %d is malformed: %s", DIGEST_LIST, digests.bad_line,
                             digests.bad_why.c_str()));
    const std::optional<std::string> expected = listed_digest(digests, image);
    if (!expected)
        return refuse(image_path, address, std::string(DIGEST_LIST) + " has no line for " + image);
    const FileDigest actual = sha256_file(file.empty() ? image_path : file);
    if (!actual.ok)
        return refuse(image_path, address, "cannot read the image: " + actual.error);
    if (actual.hex != *expected)
        return refuse(image_path, address,
                      "SHA-256 mismatch: expected " + *expected + " (" + DIGEST_LIST +
                          "), actual " + actual.hex);
    log_event(LOG_INFO, "SHA-256 of " + image_path + " matches " + DIGEST_LIST + trusted_by + "\n");
    return true;
}

std::optional<DigestList> read_digest_list(const std::string &path, std::string *why) {
    std::optional<std::string> text = read_list_file(path, why);
    if (!text)
        return std::nullopt;
    return parse_digest_list(*text);
}

std::vector<std::string> digest_list_notes(const std::vector<std::string> &names) {
    std::vector<std::string> notes;
    std::string why;
    // Only absent ends here; after unknown the read is tried, and its failure becomes the note.
    if (presence(DIGEST_LIST, &why) == Presence::absent)
        return notes;
    std::optional<std::string> text = read_list(&why);
    if (!text) {
        notes.push_back(why);
        return notes;
    }
    const DigestList digests = parse_digest_list(*text);
    std::vector<std::string> seen;
    for (const std::string &name : names) {
        // seen holds only the missing names: for a, b, a with just b listed, a is noted once.
        if (listed_digest(digests, name) || std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        notes.push_back(std::string("not in ") + DIGEST_LIST + ": " + name);
    }
    // Comes after the names and may explain some of them, since a malformed line leaves no entry.
    if (digests.bad_line != 0)
        notes.push_back(format("%s line %d is malformed: %s", DIGEST_LIST, digests.bad_line,
                               digests.bad_why.c_str()));
    return notes;
}
