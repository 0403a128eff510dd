// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/card_health.h"

#include <gtest/gtest.h>

namespace {

DevlinkHealth reporters(std::vector<HealthReporter> list) {
    DevlinkHealth health;
    health.read = true;
    health.reporters = std::move(list);
    return health;
}

DevlinkHealth none(const std::string &note) {
    DevlinkHealth health;
    health.read = true;
    health.note = note;
    return health;
}

DevlinkHealth unread(const std::string &note) {
    DevlinkHealth health;
    health.note = note;
    return health;
}

const HealthReporter FW{"fw", "healthy", 0};
const HealthReporter FATAL{"fw_fatal", "healthy", 0};

HealthReporter with(HealthReporter r, uint64_t errors, const char *state = "healthy") {
    r.errors = errors;
    r.state = state;
    return r;
}

// How the reporters before and after an activation are judged.
TEST(CardHealth, JudgesReportersBeforeAndAfter) {
    struct Case {
        const char *what; // the fault it would catch
        DevlinkHealth before, after;
        bool healthy;
        std::string reason;
    } cases[] = {
        {"an unchanged count taken for new errors", reporters({with(FW, 5), FATAL}),
         reporters({with(FW, 5), FATAL}), true, ""},
        // A reset that made a reporter anew counts from 0 again.
        {"a smaller count taken for new errors", reporters({with(FW, 5)}), reporters({FW}), true,
         ""},
        {"a grown count passed", reporters({FW, FATAL}), reporters({FW, with(FATAL, 1)}), false,
         "reporter fw_fatal reports 1 new error (0 before, 1 after)"},
        {"a state left out", reporters({FW}), reporters({with(FW, 0, "error")}), false,
         "reporter fw is in state error"},
        {"both faults of one reporter, and of two", reporters({FW, FATAL}),
         reporters({with(FW, 2, "error"), with(FATAL, 1)}), false,
         "reporter fw reports 2 new errors (0 before, 2 after) and is in state error, reporter "
         "fw_fatal reports 1 new error (0 before, 1 after)"},
        {"a reporter gone after the activation", reporters({FW, FATAL}), reporters({FW}), false,
         "reporter fw_fatal is gone after the activation"},
        {"every reporter gone", reporters({FW}), none("devlink reports none for pci/X"), false,
         "reporter fw is gone after the activation"},
        {"a new reporter's errors not counted", reporters({FW}), reporters({FW, with(FATAL, 2)}),
         false, "reporter fw_fatal reports 2 errors and was not there before the activation"},
        {"a new reporter without errors blamed", reporters({FW}), reporters({FW, FATAL}), true, ""},
        // Cautious: errors whose age cannot be told are new ones.
        {"errors of unknown age passed", unread("devlink health show: busy"),
         reporters({with(FW, 1)}), false,
         "reporter fw reports 1 error, with no count from before the activation"},
        {"no count before, none now, not said", unread("devlink health show: busy"),
         reporters({FW}), true,
         "the health reporters could not be read before the activation (devlink health show: "
         "busy)"},
        {"unreadable afterwards taken for healthy", reporters({FW}),
         unread("devlink health show: kernel answers: Input/output error"), false,
         "the health reporters cannot be read after the activation (devlink health show: kernel "
         "answers: Input/output error)"},
        {"a device without reporters taken for an unhealthy one", none("devlink reports none"),
         none("devlink reports none for pci/X"), true,
         "no health reporters: devlink reports none for pci/X"},
        {"an old devlink taken for an unhealthy card",
         none("devlink health is not available (Object \"health\" not found)"),
         none("devlink health is not available (Object \"health\" not found)"), true,
         "no health reporters: devlink health is not available (Object \"health\" not found)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CardHealth health = judge_health(c.before, c.after, "up", {});
        EXPECT_EQ(health.healthy, c.healthy);
        EXPECT_EQ(health.reason, c.reason);
        EXPECT_EQ(health.reporter_faults.empty(), c.healthy);
    }
}

// The check's own faults make the card unhealthy and come first; the
// reporters' faults are kept apart for the outcome's reason.
TEST(CardHealth, CheckFaultsComeFirst) {
    const CardHealth health = judge_health(reporters({FW}), reporters({with(FW, 1)}), "down",
                                           {"eth0 is not up again after 1 s (operstate down)"});
    EXPECT_FALSE(health.healthy);
    EXPECT_EQ(health.links, "down");
    EXPECT_EQ(health.reason, "eth0 is not up again after 1 s (operstate down), reporter fw "
                             "reports 1 new error (0 before, 1 after)");
    EXPECT_EQ(health.reporter_faults,
              std::vector<std::string>{"reporter fw reports 1 new error (0 before, 1 after)"});
    EXPECT_FALSE(judge_health(none("x"), none("x"), "down", {"link down"}).healthy);
}

// The reporters as the document lists them: those seen after, then the
// gone, each with what is known of it.
TEST(CardHealth, ListsReportersSeenBeforeAndAfter) {
    const CardHealth health =
        judge_health(reporters({with(FW, 1), FATAL}), reporters({with(FW, 3)}), "up", {});
    ASSERT_EQ(health.reporters.size(), 2u);
    EXPECT_EQ(health.reporters[0].name, "fw");
    EXPECT_EQ(health.reporters[0].state, "healthy");
    EXPECT_EQ(health.reporters[0].errors_before, 1u);
    EXPECT_EQ(health.reporters[0].errors_after, 3u);
    EXPECT_EQ(health.reporters[1].name, "fw_fatal");
    EXPECT_EQ(health.reporters[1].state, std::nullopt);
    EXPECT_EQ(health.reporters[1].errors_before, 0u);
    EXPECT_EQ(health.reporters[1].errors_after, std::nullopt);
    EXPECT_EQ(health_summary(health),
              "unhealthy (reporter fw reports 2 new errors (1 before, 3 after), reporter fw_fatal "
              "is gone after the activation); links up; reporter fw healthy, errors 1 before, 3 "
              "after; reporter fw_fatal gone, errors 0 before, - after");
}

} // namespace
