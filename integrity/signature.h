// SPDX-License-Identifier: GPL-2.0-or-later
// The detached OpenPGP signature of the digest list, checked with gpgv
// against the administrator's trusted keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The verifier, started directly (no shell, no search path).
inline constexpr const char *GPGV_PATH = "/usr/bin/gpgv";

// Where the trusted keys are: $RUNPAK_KEYRING_DIR when set and not empty,
// otherwise /etc/runpak/trusted.d.
std::string keyring_dir();

// The key files of dir: its regular files named *.gpg (binary exports, as
// `gpg --export` writes them), sorted by name, each as dir + "/" + name.
// *armored gets the names of *.asc files seen, which gpgv cannot read.
std::vector<std::string> keyring_files(const std::string &dir, std::vector<std::string> *armored);

struct SignatureCheck {
    bool good = false;
    std::string signer; // fingerprint of the signing key, when good
    std::string why;    // why the list is not trusted, when not good
};

// Verifies signature_path as a detached signature of data with the keys of
// keyring_dir(), which, like each key file, must pass root's strict modes
// (common/strict_modes.h). Good only when gpgv succeeds and reports a valid signature
// and no bad, expired, revoked or unknown-key one.
SignatureCheck verify_signature(const std::string &signature_path, std::string_view data);
