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

// Turns one JSON document from standard input into files per server under a directory.
// read_results parses the whole text and checks each entry, giving either the full list of results
// or a reason. run_keep starts writing only once it holds that list, so a bad last entry keeps the
// first one from being written too. The outcome is required, while each of the three optional
// texts leads to files only when the entry had it as a string. Failures go through refuse, whose 2
// becomes the result of run_keep.
struct Result {
    std::string host;
    nlohmann::ordered_json outcome;
    std::optional<std::string> activation;
    // runpak-config apply's document, and the reading after the activation.
    std::optional<std::string> config, config_after;
};

int refuse(const std::string &why) {
    fprintf(stderr, "runpak-fleet: keep: %s\n", printable(why).c_str());
    return 2;
}

// The entries of the document, or a reason in *why.
std::optional<std::vector<Result>> read_results(const std::string &text, std::string *why) {
    // With exceptions switched off, malformed JSON comes back as a discarded value, which the next
    // check turns into an ordinary refusal.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text, nullptr, false);
    // The order matters: operator[] on a const object must not be given an absent key, so contains
    // is asked first.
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
        Result r{entry["host"].get<std::string>(), entry["outcome"], std::nullopt, std::nullopt,
                 std::nullopt};
        // run_keep builds file names from the host, so it has to pass here before it gets into a
        // path.
        if (!valid_host_name(r.host)) {
            *why = "\"" + r.host + "\" cannot name a server's files";
            return std::nullopt;
        }
        // An outcome without a host gives null here, which is unequal to a string and so is
        // refused like a wrong name.
        if (r.outcome.value("host", nlohmann::ordered_json()) != r.host) {
            *why = "the outcome of " + r.host + " names another host";
            return std::nullopt;
        }
        for (auto [name, text] :
             {std::pair{"activation", &r.activation}, std::pair{"config", &r.config},
              std::pair{"config_after", &r.config_after}}) {
            // An absent key and an explicit null both arrive as null and leave the field empty. An
            // empty string is still a text, so it gets its file.
            const nlohmann::ordered_json value = entry.value(name, nlohmann::ordered_json());
            if (value.is_string())
                *text = value.get<std::string>();
            else if (!value.is_null()) {
                *why = std::string("the ") + name + " of " + r.host + " is neither a text nor null";
                return std::nullopt;
            }
        }
        results.push_back(std::move(r));
    }
    return results;
}

// A document as the server printed it, ended by a line feed.
bool write_document(const std::string &path, std::string text, std::string *error) {
    // "{}" becomes "{}" with a line feed, a text that already ends in one stays as it is, and an
    // empty text becomes a lone line feed.
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return write_file_atomically(path, text, error);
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
    for (const char *sub : {"/outcome", "/activation", "/config"})
        fs::create_directories(dir + sub, ec);
    size_t activations = 0, configs = 0;
    std::string error;
    // The first failed write ends the run. Files written before it stay in place, and nothing is
    // rolled back.
    for (const Result &r : *results) {
        if (!write_file_atomically(dir + "/outcome/" + r.host + ".json", json_text(r.outcome),
                                   &error))
            return refuse(error);
        if (r.activation) {
            if (!write_document(dir + "/activation/" + r.host + ".json", *r.activation, &error))
                return refuse(error);
            activations++;
        }
        if (r.config) {
            if (!write_document(dir + "/config/" + r.host + ".json", *r.config, &error))
                return refuse(error);
            configs++;
        }
        // The reading after the activation is the server's reading from now on.
        if (r.config_after &&
            (!write_document(dir + "/config/" + r.host + ".after.json", *r.config_after, &error) ||
             !write_document(dir + "/" + r.host + ".config.json", *r.config_after, &error)))
            return refuse(error);
    }
    printf("kept %zu outcomes, %zu activation documents", results->size(), activations);
    if (configs > 0)
        printf(", %zu configuration documents", configs);
    printf("\n");
    return 0;
}
