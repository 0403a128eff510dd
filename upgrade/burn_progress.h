// SPDX-License-Identifier: GPL-2.0-or-later
// Progress of the burns on standard error, for a person to follow: burns
// are long and -s and -u print nothing of their own meanwhile.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class BurnProgress {
  public:
    // enabled false: says nothing at all. terminal: standard error is a
    // terminal, where a status line per running burn is kept up to date;
    // otherwise one line when a burn starts and one when it ends.
    BurnProgress(bool enabled, bool terminal);
    ~BurnProgress();
    BurnProgress(const BurnProgress &) = delete;
    BurnProgress &operator=(const BurnProgress &) = delete;

    void started(const std::string &address, const std::string &image);
    // outcome: "success" or "failed (...)".
    void finished(const std::string &address, const std::string &outcome, double seconds);
    // Redraws the status lines when a second has passed (terminal only).
    void tick();
    // Takes the status lines off the terminal before other output, and puts
    // them back after it.
    void hide();
    void show();

    // "runpak: ADDRESS IMAGE: OUTCOME after S.S s" as the end of a burn is told.
    static std::string end_line(const std::string &address, const std::string &image,
                                const std::string &outcome, double seconds);

  private:
    struct Running {
        std::string address, image;
        std::chrono::steady_clock::time_point since;
    };
    void draw();
    void erase();

    bool enabled_, terminal_;
    std::vector<Running> running_;
    size_t drawn_ = 0; // status lines on the terminal now
    std::chrono::steady_clock::time_point last_draw_{};
};
