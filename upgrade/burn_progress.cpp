// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/burn_progress.h"

#include <algorithm>

#include "cli/console.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Standard output is flushed first, so that text printed earlier also appears earlier where both
// streams share a terminal.
void say(const std::string &text) {
    fflush(stdout);
    fputs(text.c_str(), stderr);
    fflush(stderr);
}

} // namespace

BurnProgress::BurnProgress(bool enabled, bool terminal) : enabled_(enabled), terminal_(terminal) {}

BurnProgress::~BurnProgress() {
    if (enabled_ && terminal_)
        erase();
}

std::string BurnProgress::end_line(const std::string &address, const std::string &image,
                                   const std::string &outcome, double seconds) {
    return format("runpak: %s %s: %s after %.1f s\n", address.c_str(), image.c_str(),
                  outcome.c_str(), seconds);
}

void BurnProgress::started(const std::string &address, const std::string &image) {
    if (!enabled_)
        return;
    running_.push_back({address, image, std::chrono::steady_clock::now()});
    if (!terminal_) {
        say("runpak: burning " + address + " with " + image + "\n");
        return;
    }
    erase();
    draw();
}

void BurnProgress::finished(const std::string &address, const std::string &outcome,
                            double seconds) {
    if (!enabled_)
        return;
    // Burns are matched by address. One that was not announced with started() still gets its end
    // line, with an empty image name.
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const Running &r) { return r.address == address; });
    const std::string image = it != running_.end() ? it->image : std::string();
    if (it != running_.end())
        running_.erase(it);
    // The status lines go first, the end line takes their place and stays, and the remaining burns
    // are drawn again below it.
    if (terminal_)
        erase();
    say(end_line(address, image, outcome, seconds));
    if (terminal_)
        draw();
}

void BurnProgress::tick() {
    if (!enabled_ || !terminal_ || running_.empty())
        return;
    if (seconds_since(last_draw_) < 1.0)
        return;
    erase();
    draw();
}

void BurnProgress::hide() {
    if (enabled_ && terminal_)
        erase();
}

// The check of drawn_ keeps a second show() from drawing the same lines twice.
void BurnProgress::show() {
    if (enabled_ && terminal_ && drawn_ == 0)
        draw();
}

void BurnProgress::draw() {
    std::string text;
    for (const Running &r : running_)
        text += format("runpak: burning %s with %s: %.0f s\n", r.address.c_str(), r.image.c_str(),
                       seconds_since(r.since));
    if (!text.empty())
        say(text);
    // Has to equal the number of lines just written, one per running burn, because erase() moves
    // up by this count.
    drawn_ = running_.size();
    last_draw_ = std::chrono::steady_clock::now();
}

void BurnProgress::erase() {
    if (drawn_ == 0)
        return;
    // Up one line and clear it, once per status line.
    std::string text;
    // The cursor stands on the line below the last status line. With two lines drawn it goes up
    // and clears twice, ending where the first one began.
    for (size_t i = 0; i < drawn_; i++)
        text += "\033[A\033[2K";
    text += "\r";
    say(text);
    drawn_ = 0;
}
