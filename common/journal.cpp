// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/journal.h"

#include <dlfcn.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <memory>

namespace {

// Sends one structured entry to the systemd journal through libsystemd, which is opened at run
// time, so the program also runs where that library is absent. The first entry sent opens the
// library and looks up the send call; later entries reuse both. Without the call, entries are
// silently dropped.
struct LibraryClose {
    void operator()(void *handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryClose>;

// The call behind the header's sd_journal_sendv() macro, which adds the
// caller's CODE_FILE, CODE_LINE and CODE_FUNC to the entry.
using SendWithLocation = decltype(&sd_journal_sendv_with_location);

// Its send is null when the library cannot be opened.
struct JournalLibrary {
    Library library;
    SendWithLocation send = nullptr;
};

const JournalLibrary &journal_library() {
    // Initialised once, even with several threads calling; a failed open is remembered too and not
    // tried again.
    static const JournalLibrary opened = [] {
        JournalLibrary j;
        j.library.reset(dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL));
        if (j.library)
            j.send = reinterpret_cast<SendWithLocation>(
                dlsym(j.library.get(), "sd_journal_sendv_with_location"));
        return j;
    }();
    return opened;
}

} // namespace

void send_journal_entry(const JournalSource &source, const std::string &text,
                        const char *message_id, int priority,
                        const std::vector<JournalField> &fields) {
    const SendWithLocation send = journal_library().send;
    if (!send)
        return;
    std::vector<std::string> lines = {"MESSAGE=" + text, std::string("MESSAGE_ID=") + message_id,
                                      "PRIORITY=" + std::to_string(priority)};
    for (const JournalField &f : fields)
        lines.push_back(std::string(f.name) + "=" + f.value);
    // The parts point into the strings of lines, so lines must be complete before this: a later
    // push_back could move them.
    std::vector<iovec> parts;
    for (std::string &line : lines)
        parts.push_back({line.data(), line.size()});
    // File and line carry their field names, while the function goes in bare: libsystemd itself
    // prefixes CODE_FUNC=.
    const std::string file = std::string("CODE_FILE=") + source.file;
    const std::string line = "CODE_LINE=" + std::to_string(source.line);
    static_cast<void>(send(file.c_str(), line.c_str(), source.func, parts.data(),
                           static_cast<int>(parts.size())));
}
