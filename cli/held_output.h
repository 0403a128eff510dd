// SPDX-License-Identifier: GPL-2.0-or-later
// Output of one adapter's steps held back while an adapter before it is
// still being burnt, so that the console and the event log read as if the
// adapters had been handled one after another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class HeldOutput {
  public:
    // A log line, standard output or error, or what the run's closing line
    // on standard error may name (cli/exit_cause.h): a cause or the text of
    // an [ERROR] line.
    enum class Kind { log, out, err, cause, logged_error };

    void add(Kind kind, std::string_view text);
    bool empty() const { return pieces_.empty(); }
    // Writes every piece in the order it came (log lines to the event log,
    // output to standard output or error, causes noted) and forgets them.
    void release();
    // Forgets every piece unwritten.
    void discard() { pieces_.clear(); }

  private:
    struct Piece {
        Kind kind;
        std::string text;
    };
    std::vector<Piece> pieces_;
};

// From now on the event log, the console gate and console_out/console_err
// write into *to instead; nullptr writes at once again.
void hold_output(HeldOutput *to);

// Where output goes now: nullptr when it is written at once.
HeldOutput *held_output();

// Standard output and error as the steps of a burn write them: held while
// hold_output() says so.
void console_out(std::string_view text);
void console_err(std::string_view text);
