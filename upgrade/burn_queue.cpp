// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/burn_queue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "cli/console.h"
#include "cli/held_output.h"
#include "common/flash_query.h"
#include "common/job_count.h"
#include "upgrade/burn_progress.h"

namespace {

using Clock = std::chrono::steady_clock;

// A burn still running after twice the time it is said to take is named
// on standard error, so that nobody waits in the dark; it is never cut.
constexpr auto kNoticeAfter = std::chrono::seconds(2 * BURN_DURATION_SECONDS);

// One record on its way through the queue. From pending it becomes done when there is nothing to
// burn, waiting when its card is busy, or running; a waiting one is started later or given up
// after an interrupt.
struct Item {
    enum class State { pending, waiting, running, done };
    State state = State::pending;
    Considered considered;
    std::optional<BurnJob> job; // set once its burn started
    BurnEnd end;
    HeldOutput held;
    bool live = false; // its tool output goes to the console as it comes
    // Set once the held output has been handed over, so that it is printed a single time.
    bool released = false;
    TeeChild child;
    Clock::time_point started;
    time_t started_wall = 0;
    bool noticed = false;
};

std::string outcome_text(const ChildResult &r) {
    if (burn_succeeded(r))
        return "success";
    if (!r.started)
        return "failed (the flash tool could not be started)";
    if (r.signal != 0)
        return format("failed (ended by signal %d)", r.signal);
    return format("failed (exit status %d)", r.exit_code);
}

void write_console(BurnCapture::Stream stream, std::string_view text) {
    FILE *to = stream == BurnCapture::Stream::out ? stdout : stderr;
    if (to == stderr)
        fflush(stdout);
    fwrite(text.data(), 1, text.size(), to);
    fflush(to);
}

// Runs burns side by side but records them in order. Records before head_ are finished with, those
// from head_ up to next_ have been considered, and those from next_ on are untouched. Burns may
// end in any order; a finished one stays in its place until head_ reaches it.
class Queue {
  public:
    // At least one job: with none, run() could start nothing and would loop without end.
    Queue(size_t count, BurnSteps &steps, const BurnQueueOptions &options)
        : items_(count), steps_(steps), jobs_(std::max<size_t>(options.jobs, 1)),
          progress_(options.progress, isatty(STDERR_FILENO)) {}

    int run();

  private:
    // Output of record i goes to the console and log at once only while no
    // record before it is still under way.
    void hold_for(size_t i) { hold_output(i == head_ ? nullptr : &items_[i].held); }
    bool card_free(const Item &it) const;
    bool pick_waiting(size_t *picked) const;
    void start(size_t i, bool waited);
    void consider_next();
    void record_done();
    void make_head_live();
    void wait_for_events();
    void reap(Item &it);

    // Sized once and not resized later: hold_output() and wait_for_events() work with pointers
    // into it.
    std::vector<Item> items_;
    BurnSteps &steps_;
    size_t jobs_;
    BurnProgress progress_;
    size_t head_ = 0; // first record not yet recorded
    size_t next_ = 0; // next record to consider
    size_t running_ = 0;
    // Set when a record asks to stop. No further record is considered, but burns running or
    // waiting are still carried out.
    bool stopped_ = false;
    // The first signal noted, kept here because shield_ goes away when no burn is running.
    int interrupt_ = 0;
    std::optional<InterruptShield> shield_;
    // Set before the child is started, so a burn that fails to start counts too. When records 0, 2
    // and then 1 are started, it stays 2.
    std::optional<size_t> last_started_; // highest record whose burn started
};

// Looks at running burns only; each of them has its job set, so it is read without a check.
bool Queue::card_free(const Item &it) const {
    for (const Item &other : items_) {
        if (other.state != Item::State::running)
            continue;
        // A card of its own is known only by its GUID or MAC: without it, a
        // device may share its flash with any other.
        if (!it.considered.card || !other.job->card || *other.job->card == *it.considered.card)
            return false;
    }
    return true;
}

// Takes the lowest waiting record whose card is free. If record 2 waits for a busy card and record
// 3 for a free one, 3 is picked; two records of one card keep their order, as the lower is looked
// at first.
bool Queue::pick_waiting(size_t *picked) const {
    for (size_t i = head_; i < next_; i++) {
        const Item &it = items_[i];
        if (it.state != Item::State::waiting)
            continue;
        if (card_free(it)) {
            *picked = i;
            return true;
        }
        // A device of unknown card waits for every burn to end, and the
        // ones after it wait behind it.
        if (!it.considered.card)
            return false;
    }
    return false;
}

// Leaves the record running, or done when there is no job, a signal was noted or the tool could
// not be started.
void Queue::start(size_t i, bool waited) {
    Item &it = items_[i];
    hold_for(i);
    std::optional<BurnJob> job = steps_.start(i, waited);
    hold_output(nullptr);
    if (!job) {
        it.state = Item::State::done;
        return;
    }
    it.job = std::move(job);
    // The first burn sets up the shield before its child exists; burns started beside it share it.
    if (running_ == 0)
        shield_.emplace();
    // A signal noted while this burn was being prepared (a query, a
    // digest) starts no new burn.
    if (shield_->noted()) {
        if (!interrupt_)
            interrupt_ = shield_->noted();
        // Without a job, record_done() passes over this record instead of recording a burn that
        // did not take place.
        it.job.reset();
        it.state = Item::State::done;
        if (running_ == 0)
            shield_.reset();
        return;
    }
    it.started = Clock::now();
    it.started_wall = time(nullptr);
    // The highest address started: an interrupt ends the run after its outcome.
    last_started_ = std::max(last_started_.value_or(0), i);
    // The status lines are taken off before the child is started; started() draws them again.
    progress_.hide();
    const bool begun = start_tee_child(it.job->program, it.job->argv, it.child);
    progress_.started(it.job->address, it.job->image_path);
    // The job is kept here, so the failed start is recorded like any other failed burn.
    if (!begun) {
        it.end.result.started = false;
        it.state = Item::State::done;
        progress_.finished(it.job->address, outcome_text(it.end.result), 0);
        // With no other burn running, wait_for_events() will not be reached to end the shield, so
        // that is done here, after its signal has been taken over.
        if (running_ == 0) {
            if (shield_->noted() && !interrupt_)
                interrupt_ = shield_->noted();
            shield_.reset();
        }
        return;
    }
    it.state = Item::State::running;
    it.live = i == head_;
    running_++;
}

void Queue::consider_next() {
    const size_t i = next_++;
    Item &it = items_[i];
    hold_for(i);
    it.considered = steps_.consider(i);
    hold_output(nullptr);
    if (it.considered.stop)
        stopped_ = true;
    if (!it.considered.burn || it.considered.stop) {
        it.state = Item::State::done;
        return;
    }
    // Devices of one card are burnt one after the other, in address order.
    bool sibling_waits = false;
    // A record also queues behind an earlier waiting one of the same card, or when either card is
    // unknown.
    for (size_t k = head_; k < i; k++)
        if (items_[k].state == Item::State::waiting &&
            (!items_[k].considered.card || !it.considered.card ||
             *items_[k].considered.card == *it.considered.card))
            sibling_waits = true;
    if (sibling_waits || !card_free(it)) {
        it.state = Item::State::waiting;
        return;
    }
    start(i, false);
}

// Gives the record at head_ the console. The order matters: first the text held while it was
// prepared, then what its burn has printed so far, and only then live output, so nothing is
// printed twice or out of turn.
void Queue::make_head_live() {
    if (head_ >= items_.size())
        return;
    Item &it = items_[head_];
    if (!it.released) {
        // This may be a record not yet considered, with nothing held. Its later output goes
        // straight out, because hold_for() holds nothing for head_.
        it.released = true;
        progress_.hide();
        it.held.release();
        if (it.state == Item::State::running || it.state == Item::State::done) {
            // What its burn printed so far, then the rest as it comes.
            if (it.job && !it.live)
                for (const BurnCapture::Piece &p : it.end.capture.pieces())
                    write_console(p.stream, p.text);
        }
        progress_.show();
    }
    if (it.state == Item::State::running)
        it.live = true;
}

// If record 0 is running and record 1 is done, nothing is recorded yet; once 0 ends, one call
// records both.
void Queue::record_done() {
    for (;;) {
        make_head_live();
        if (head_ >= next_ || items_[head_].state != Item::State::done)
            return;
        Item &it = items_[head_];
        if (it.job) {
            progress_.hide();
            steps_.record(head_, *it.job, it.end);
            progress_.show();
        }
        // After an interrupt the burns under way are still recorded, up to the highest one
        // started. With 0, 1 and 2 running, the run ends after the outcome of 2.
        const bool last = interrupt_ && last_started_ && head_ == *last_started_;
        head_++;
        if (last) {
            note_burn_interrupt(interrupt_, it.job->address);
            // No later record is looked at: what was learnt of them is dropped.
            head_ = next_ = items_.size();
            return;
        }
    }
}

// If the child cannot be reaped yet, the record stays running and the next round tries again.
void Queue::reap(Item &it) {
    if (!reap_tee_child(it.child, it.end.result, false))
        return;
    it.end.seconds = std::chrono::duration<double>(Clock::now() - it.started).count();
    it.state = Item::State::done;
    running_--;
    progress_.finished(it.job->address, outcome_text(it.end.result), it.end.seconds);
}

// One round: waits for output, passes it on, reaps burns whose pipes are both closed, and gives
// notice of long ones.
void Queue::wait_for_events() {
    std::vector<pollfd> fds;
    // Grows in step with fds, so entry k names the owner of descriptor k.
    std::vector<std::pair<Item *, bool>> owners; // item, true for its standard error
    int timeout_ms = -1;
    const auto now = Clock::now();
    for (Item &it : items_) {
        if (it.state != Item::State::running)
            continue;
        if (it.child.out >= 0) {
            fds.push_back({it.child.out, POLLIN, 0});
            owners.push_back({&it, false});
        }
        if (it.child.err >= 0) {
            fds.push_back({it.child.err, POLLIN, 0});
            owners.push_back({&it, true});
        }
        // Both pipes are closed but the child is not reaped: there is nothing to poll for, so look
        // again soon.
        if (it.child.out < 0 && it.child.err < 0)
            timeout_ms = 10;
        if (!it.noticed) {
            auto due = std::chrono::duration_cast<std::chrono::milliseconds>(it.started +
                                                                             kNoticeAfter - now)
                           .count();
            // The cast cuts off fractions, so one is added: 4.6 ms left becomes 5, not 4, and poll
            // does not wake just before the notice is due.
            int due_ms = static_cast<int>(std::max<long long>(0, due) + 1);
            timeout_ms = timeout_ms < 0 ? due_ms : std::min(timeout_ms, due_ms);
        }
    }
    // Waits a second at most, so that status lines and noted signals get their turn even when the
    // tools are silent.
    timeout_ms = timeout_ms < 0 ? 1000 : std::min(timeout_ms, 1000);
    // A signal can make poll fail; reading is then skipped, but the rest of the round is still
    // done.
    const int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (shield_ && shield_->noted() && !interrupt_)
        interrupt_ = shield_->noted();
    char buf[4096];
    if (ready > 0) {
        for (size_t k = 0; k < fds.size(); k++) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Item &it = *owners[k].first;
            // A reference, so that the -1 set below reaches the child: it keeps the closed pipe
            // out of the next poll, and two of them let the burn be reaped.
            int &fd = owners[k].second ? it.child.err : it.child.out;
            // One read per pipe and round. If more than 4096 bytes are there, the next poll
            // returns at once for the rest.
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fd);
                fd = -1;
                continue;
            }
            const auto stream =
                owners[k].second ? BurnCapture::Stream::err : BurnCapture::Stream::out;
            const std::string_view text(buf, static_cast<size_t>(n));
            // Live output is captured as well, because steps_.record() is given the capture.
            it.end.capture.add(stream, text);
            if (it.live) {
                progress_.hide();
                write_console(stream, text);
                progress_.show();
            }
        }
    }
    for (Item &it : items_) {
        if (it.state != Item::State::running)
            continue;
        if (it.child.out < 0 && it.child.err < 0)
            reap(it);
        // The state is checked again, since reap() may just have ended this burn.
        if (it.state == Item::State::running && !it.noticed &&
            Clock::now() - it.started >= kNoticeAfter) {
            it.noticed = true;
            progress_.hide();
            const std::string text = still_running_notice(
                "the burn of " + it.job->address, it.started_wall, std::string(FLASH_TOOL) + [&] {
                    std::string args;
                    for (size_t a = 1; a < it.job->argv.size(); a++)
                        args += " " + it.job->argv[a];
                    return args;
                }());
            write_console(BurnCapture::Stream::err, text);
            progress_.show();
        }
    }
    // The last burn has ended: take over a signal noted until now before the shield goes.
    if (running_ == 0 && shield_) {
        if (shield_->noted() && !interrupt_)
            interrupt_ = shield_->noted();
        shield_.reset();
    }
    progress_.tick();
}

// Each round records what is finished, fills the free places with burns and then waits for events.
int Queue::run() {
    for (;;) {
        record_done();
        if (interrupt_) {
            // No new burn: those that wait for their card are left alone.
            for (size_t i = head_; i < next_; i++)
                if (items_[i].state == Item::State::waiting)
                    items_[i].state = Item::State::done;
        } else {
            while (running_ < jobs_) {
                // The preparing of the last record may have taken a while.
                if (shield_ && shield_->noted()) {
                    interrupt_ = shield_->noted();
                    break;
                }
                // Waiting records come before new ones, so a card that became free goes to the
                // record already queued for it.
                size_t w = 0;
                if (pick_waiting(&w)) {
                    start(w, true);
                    continue;
                }
                // A waiting record of unknown card holds back all later ones; otherwise new burns
                // could keep it waiting on and on.
                bool barrier = false;
                for (size_t i = head_; i < next_; i++)
                    barrier = barrier || (items_[i].state == Item::State::waiting &&
                                          !items_[i].considered.card);
                if (barrier || stopped_ || next_ >= items_.size())
                    break;
                consider_next();
                record_done();
            }
            record_done();
        }
        // Ends when every record is dealt with, or, after a stop or an interrupt, when all
        // considered ones are and no burn is running.
        if (head_ >= items_.size() || (head_ >= next_ && running_ == 0 && (stopped_ || interrupt_)))
            break;
        if (running_ == 0)
            continue;
        wait_for_events();
    }
    hold_output(nullptr);
    return interrupt_;
}

} // namespace

size_t burn_jobs() {
    return job_count("RUNPAK_BURN_JOBS", BURN_JOBS_DEFAULT, BURN_JOBS_MAX, "burns");
}

// Returns 0, or the noted signal when an interrupt ended the run early.
int run_burn_queue(size_t count, BurnSteps &steps, const BurnQueueOptions &options) {
    Queue queue(count, steps, options);
    return queue.run();
}
