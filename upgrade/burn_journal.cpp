// SPDX-License-Identifier: GPL-2.0-or-later
#include <dlfcn.h>

#include <cmath>
#include <memory>
#include <string>
#include <systemd/sd-journal.h>

#include "upgrade/burn_record.h"

namespace {

struct LibraryClose {
    void operator()(void *handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryClose>;

// The call behind the header's sd_journal_send() macro, which adds the
// caller's CODE_FILE, CODE_LINE and CODE_FUNC to the entry.
using SendWithLocation = decltype(&sd_journal_send_with_location);

// libsystemd, opened at the first entry of a run instead of at every start:
// only a burn writes an entry, and the library with the chain of libraries
// it needs costs each start of runpak more than the rest of runpak's own.
// Its send is null when the library cannot be opened: the entry is dropped,
// as without a journal.
struct JournalLibrary {
    Library library;
    SendWithLocation send = nullptr;
};

const JournalLibrary &journal_library() {
    static const JournalLibrary opened = [] {
        JournalLibrary j;
        j.library.reset(dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL));
        if (j.library)
            j.send = reinterpret_cast<SendWithLocation>(
                dlsym(j.library.get(), "sd_journal_send_with_location"));
        return j;
    }();
    return opened;
}

} // namespace

void send_burn_journal_entry(const BurnRecord &record, const std::string &text) {
    const SendWithLocation send = journal_library().send;
    if (!send)
        return;
    // The source location the header's macro would give: this line.
    const std::string line = "CODE_LINE=" + std::to_string(__LINE__);
    // The journal stamps the entry itself, in UTC. Without a journal the
    // entry is lost, which is no fault of the burn: the result is not used.
    static_cast<void>(
        send("CODE_FILE=" __FILE__, line.c_str(), __func__, "MESSAGE=%s", text.c_str(),
             "MESSAGE_ID=%s", record.success ? BURN_SUCCEEDED_MESSAGE_ID : BURN_FAILED_MESSAGE_ID,
             "PRIORITY=%d", record.success ? LOG_INFO : LOG_ERR, "RUNPAK_DEVICE=%s",
             record.device.c_str(), "RUNPAK_PSID=%s", record.psid.c_str(), "RUNPAK_FROM=%s",
             record.from.c_str(), "RUNPAK_TO=%s", record.to.c_str(), "RUNPAK_IMAGE=%s",
             record.image.c_str(), "RUNPAK_IMAGE_SHA256=%s", record.sha256.c_str(),
             "RUNPAK_RESULT=%s", burn_result_word(record.success), "RUNPAK_DURATION_MS=%lld",
             std::llround(record.seconds * 1000), nullptr));
}
