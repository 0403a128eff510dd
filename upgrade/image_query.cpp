// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/image_query.h"

#include "cli/console.h"
#include "cli/event_log.h"
#include "common/flash_query.h"
#include "common/subprocess.h"

namespace {

// Every refusal of image_matches ends here: one text goes to both the log and the console, and the
// constant false lets the caller refuse and return in one statement.
bool refuse(const std::string &path, const std::string &address, const std::string &why) {
    const std::string text = "Not burning " + path + " to " + address + ": " + why + "\n";
    log_event(LOG_ERROR, text);
    print_message(text);
    return false;
}

// The first line of the tool's answer, for a refusal that has nothing better.
std::string first_line(const CapturedChild &answer) {
    const std::string &text = answer.out.empty() ? answer.err : answer.out;
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty())
        return quoted(printable(line.substr(0, 200)));
    if (!answer.started)
        return "it could not be started";
    if (answer.signal != 0)
        return format("ended by signal %d, no output", answer.signal);
    return format("exit status %d, no output", answer.exit_code);
}

} // namespace

bool image_matches(const std::string &tool, const std::string &path, const std::string &address,
                   const VersionTriple &version, const std::string &psid) {
    // The two fields parsed from standard output decide the verdict; the exit status appears only
    // in a refusal's text.
    const CapturedChild answer = run_captured(tool, {"mstflint", "-i", path, "q"}, "");
    QueryOutput image;
    image.feed(answer.out);
    image.finish();
    const std::string wanted = version_text(version.major, version.minor, version.release);
    // Both fields must be present, since the comparisons below dereference them.
    if (!image.fw_version() || !image.psid())
        return refuse(path, address,
                      "the flash tool cannot read the image's version and PSID (" +
                          first_line(answer) + ")");
    VersionTriple held;
    parseversions(*image.fw_version(), &held.major, &held.minor, &held.release);
    // Numbers are compared, not texts, so an image answering "2.07.1000" matches 2.7.1000.
    if (!version_equal(held, version))
        return refuse(path, address,
                      "the image holds version " + printable(*image.fw_version()) +
                          ", the catalog entry chosen says " + wanted);
    // The PSID must match exactly, letter case included.
    if (*image.psid() != psid)
        return refuse(path, address,
                      "the image is for PSID " + printable(*image.psid()) +
                          ", the adapter has PSID " + printable(psid));
    return true;
}
