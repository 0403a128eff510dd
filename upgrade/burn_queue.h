// SPDX-License-Identifier: GPL-2.0-or-later
// Burns run side by side: the adapters of a run are walked in address
// order, their burns started as soon as they are checked, at most a given
// number at once and never two of one card at once, and what each adapter
// prints and logs is written in address order, byte for byte as if they
// had been burnt one after another.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "upgrade/flash.h"

// How many burns run at once unless RUNPAK_BURN_JOBS says otherwise.
inline constexpr size_t BURN_JOBS_DEFAULT = 8;
inline constexpr size_t BURN_JOBS_MAX = 64;

// RUNPAK_BURN_JOBS (1 to BURN_JOBS_MAX) when set, else BURN_JOBS_DEFAULT. An
// unusable value is named on standard error and the default used.
size_t burn_jobs();

// What the walk learns of one record before its burn.
struct Considered {
    bool stop = false;               // the run ends with this record: no later one is looked at
    bool burn = false;               // it is to be burnt: start() is called when its turn comes
    std::optional<std::string> card; // its card; nullopt: unknown, burnt beside no other
};

// The steps of a run around its burns. Each is called with the record's
// output held while a record before it is still under way (cli/held_output.h).
class BurnSteps {
  public:
    virtual ~BurnSteps() = default;
    // Once per record, in address order, each before any later one.
    virtual Considered consider(size_t i) = 0;
    // Right before record i's burn starts; waited: it waited for a burn of
    // its card to end. The burn to run, or nullopt when it is not to be
    // burnt after all (its outcome is then recorded already).
    virtual std::optional<BurnJob> start(size_t i, bool waited) = 0;
    // In address order, once record i and all before it are done: the
    // outcome of its burn. Not called for a record that was not burnt.
    virtual void record(size_t i, const BurnJob &job, const BurnEnd &end) = 0;
};

struct BurnQueueOptions {
    size_t jobs = 1;       // burns at once, at least 1; 1 keeps the order of one at a time
    bool progress = false; // progress lines on standard error
};

// Walks records 0 to count - 1. While burns run, SIGINT, SIGTERM and SIGHUP
// do not end the process: the running burns are let finish and recorded, no
// new one starts, no later record is looked at, the arrival is logged after
// the last outcome (note_burn_interrupt()) and the signal returned; 0
// otherwise.
int run_burn_queue(size_t count, BurnSteps &steps, const BurnQueueOptions &options);
