#include "cli/event_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/subprocess.h"

FILE *pmstflint_fout = nullptr;
unsigned log_mellanox_event_text = 1;

namespace {

// The local time in ctime layout, without its line end.
std::string time_stamp() {
    time_t now = time(nullptr);
    char buf[52] = {};
    if (!ctime_r(&now, buf))
        return {};
    std::string stamp(buf);
    if (size_t nl = stamp.find('\n'); nl != std::string::npos)
        stamp.resize(nl);
    return stamp;
}

} // namespace

void log_mellanox_event(FILE *stream, const char *tag, std::string_view text) {
    if (log_mellanox_event_text == 0 || stream == nullptr)
        return;
    std::string stamp = time_stamp();
    fprintf(stream, "%s [%s] ", tag, stamp.c_str());
    fwrite(text.data(), 1, text.size(), stream);
    fputc('\n', stream);
    fflush(stream);
}

void open_event_log() {
    if (pmstflint_fout)
        return;
    pmstflint_fout = fopen(EVENT_LOG_NAME, "ae");
    if (!pmstflint_fout) {
        int err = errno;
        fprintf(stderr, "FWUPG_ERROR: could not open %s (%d), %s,%d\n", EVENT_LOG_NAME, err,
                source_name(__FILE__), __LINE__);
        fflush(stdout);
        exit(1);
    }
}

void event_logging_on() {
    log_mellanox_event_text = 1;
}
void event_logging_off() {
    log_mellanox_event_text = 0;
}
