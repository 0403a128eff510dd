// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/keep_results.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "fleet/reports_dir.h"
#include "fleet/summary.h"
#include "fleet/text_out.h"

namespace fs = std::filesystem;

namespace {

// Stores the results that a JSON document on standard input lists for servers: an outcome file per
// entry, and an activation file where the entry has one. read_results checks the whole document
// and builds the list before run_keep writes anything, so a bad entry leaves the directory
// untouched. Writing then goes server by server, and a failed write stops the run with the earlier
// files already in place.
struct Result {
    std::string host;
    nlohmann::ordered_json outcome;
    std::optional<std::string> activation;
};

int refuse(const std::string &why) {
    fprintf(stderr, "runpak-fleet: keep: %s\n", printable(why).c_str());
    return 2;
}

// The entries of the document, or a reason in *why.
std::optional<std::vector<Result>> read_results(const std::string &text, std::string *why) {
    // With exceptions off, bad JSON comes back as a discarded value. The key checks come before
    // each [] because doc is const, and nlohmann's const [] requires the key to exist.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("servers") ||
        !doc["servers"].is_array()) {
        *why = "standard input is not {\"servers\": [...]}";
        return std::nullopt;
    }
    std::vector<Result> results;
    for (const auto &entry : doc["servers"]) {
        if (!entry.is_object() || !entry.contains("host") || !entry["host"].is_string() ||
            !entry.contains("outcome") || !entry["outcome"].is_object()) {
            *why = "an entry has no host or no outcome object";
            return std::nullopt;
        }
        Result r{entry["host"].get<std::string>(), entry["outcome"], std::nullopt};
        // The host becomes a file name under dir, so it is checked before any path is built from
        // it.
        if (!valid_host_name(r.host)) {
            *why = "\"" + r.host + "\" cannot name a server's files";
            return std::nullopt;
        }
        // A missing host reads as null, which equals no text, so it is refused like a different
        // name.
        if (r.outcome.value("host", nlohmann::ordered_json()) != r.host) {
            *why = "the outcome of " + r.host + " names another host";
            return std::nullopt;
        }
        // A missing activation and an explicit null mean the same: none to write.
        const nlohmann::ordered_json activation =
            entry.value("activation", nlohmann::ordered_json());
        if (activation.is_string())
            r.activation = activation.get<std::string>();
        else if (!activation.is_null()) {
            *why = "the activation of " + r.host + " is neither a text nor null";
            return std::nullopt;
        }
        results.push_back(std::move(r));
    }
    return results;
}

} // namespace

int run_keep(const std::string &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return refuse(dir + ": not a directory");
    const std::string input{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
    std::string why;
    std::optional<std::vector<Result>> results = read_results(input, &why);
    if (!results)
        return refuse(why);
    for (const char *sub : {"/outcome", "/activation"})
        fs::create_directories(dir + sub, ec);
    size_t activations = 0;
    std::string error;
    for (const Result &r : *results) {
        if (!write_file_atomically(dir + "/outcome/" + r.host + ".json", json_text(r.outcome),
                                   &error))
            return refuse(error);
        // Without an activation, a file that an earlier run wrote for this host stays as it is.
        if (!r.activation)
            continue;
        std::string text = *r.activation;
        // The text is not parsed here, only ended with a newline where it has none; an empty one
        // becomes a lone newline.
        if (text.empty() || text.back() != '\n')
            text += '\n';
        if (!write_file_atomically(dir + "/activation/" + r.host + ".json", text, &error))
            return refuse(error);
        activations++;
    }
    printf("kept %zu outcomes, %zu activation documents\n", results->size(), activations);
    return 0;
}
