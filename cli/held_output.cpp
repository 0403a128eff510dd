// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/held_output.h"

#include <cstdio>

#include "cli/event_log.h"
#include "cli/exit_cause.h"

namespace {

// Queues output, log lines and causes in the order they came and replays them later, or writes
// them straight through. g_held chooses between the two: hold_output() points it at a caller's
// queue, and release() sends each piece where its kind says. The pointer does not own the queue,
// which must outlive the hold.
HeldOutput *g_held = nullptr;

void write_stream(FILE *stream, std::string_view text) {
    // Standard output first, so that the console shows lines in the order
    // they happened.
    if (stream == stderr)
        fflush(stdout);
    fwrite(text.data(), 1, text.size(), stream);
    fflush(stream);
}

} // namespace

void HeldOutput::add(Kind kind, std::string_view text) {
    // Log lines and causes are not joined, because each is replayed as a call of its own.
    if (!pieces_.empty() && pieces_.back().kind == kind && (kind == Kind::out || kind == Kind::err))
        pieces_.back().text.append(text);
    else
        pieces_.push_back({kind, std::string(text)});
}

void HeldOutput::release() {
    std::vector<Piece> pieces;
    // note_exit_cause() adds to the held queue if one is set; the swap keeps that from changing
    // the vector being walked.
    pieces.swap(pieces_);
    for (const Piece &p : pieces) {
        switch (p.kind) {
        case Kind::log:
            write_log_line(pmstflint_fout, p.text);
            break;
        case Kind::out:
            fwrite(p.text.data(), 1, p.text.size(), stdout);
            break;
        case Kind::err:
            write_stream(stderr, p.text);
            break;
        case Kind::cause:
            note_exit_cause(p.text);
            break;
        case Kind::logged_error:
            note_logged_error(p.text);
            break;
        }
    }
    fflush(stdout);
}

void hold_output(HeldOutput *to) {
    g_held = to;
}

HeldOutput *held_output() {
    return g_held;
}

void console_out(std::string_view text) {
    if (g_held)
        g_held->add(HeldOutput::Kind::out, text);
    else
        fwrite(text.data(), 1, text.size(), stdout);
}

void console_err(std::string_view text) {
    if (g_held)
        g_held->add(HeldOutput::Kind::err, text);
    else
        write_stream(stderr, text);
}
