/*
 * Checks event order, rescheduling and the deadline by setting clock.now by hand; events fire only
 * in the RunDue call that follows, and each handler is passed its own due cycle.
 */
#include "soc/scheduler.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

TEST(Scheduler, FiresDueEventsInTimeOrderWithTiesInRegistrationOrder) {
  SimClock clock;
  Scheduler scheduler(clock);
  std::string order;
  const auto a = scheduler.Register([&](uint64_t due) { order += "a" + std::to_string(due) + " "; });
  const auto b = scheduler.Register([&](uint64_t due) { order += "b" + std::to_string(due) + " "; });
  const auto c = scheduler.Register([&](uint64_t due) { order += "c" + std::to_string(due) + " "; });
  scheduler.Schedule(c, 10);
  scheduler.Schedule(b, 30);
  // Scheduled after b for the same cycle, yet a must fire first: ties go by registration, not by
  // the order of Schedule calls.
  scheduler.Schedule(a, 30);
  EXPECT_EQ(clock.deadline, 10u);
  EXPECT_EQ(scheduler.NextDue(), 10u);

  clock.now = 29;
  scheduler.RunDue();
  EXPECT_EQ(order, "c10 ");
  clock.now = 35;  // the core overshot: handlers still see the due cycle
  scheduler.RunDue();
  EXPECT_EQ(order, "c10 a30 b30 ");
  EXPECT_EQ(scheduler.NextDue(), Scheduler::kNever);
}

TEST(Scheduler, HandlerMayRescheduleIntoTheWindowAndReplaceOrCancel) {
  SimClock clock;
  Scheduler scheduler(clock);
  int fired = 0;
  // Declared before Register because the handler captures it by reference to reschedule itself.
  Scheduler::EventId periodic = 0;
  periodic = scheduler.Register([&](uint64_t due) {
    ++fired;
    // Counting from due, not clock.now, keeps the 4-cycle spacing; one RunDue at 10 fires 0, 4 and
    // 8 and leaves 12 pending.
    scheduler.Schedule(periodic, due + 4);
  });
  scheduler.Schedule(periodic, 0);
  clock.now = 10;  // due at 0, 4 and 8
  scheduler.RunDue();
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(scheduler.Due(periodic), 12u);

  scheduler.Schedule(periodic, 100);  // replaces
  EXPECT_EQ(scheduler.Due(periodic), 100u);
  scheduler.Cancel(periodic);
  EXPECT_FALSE(scheduler.Pending(periodic));
  // Past the cancelled cycle 100, so an event left behind would raise fired to 4.
  clock.now = 200;
  scheduler.RunDue();
  EXPECT_EQ(fired, 3);
}

TEST(Scheduler, ScheduleOnlyLowersTheDeadline) {
  SimClock clock;
  // An earlier limit already in place, which an event at 80 must not push back.
  clock.deadline = 50;
  Scheduler scheduler(clock);
  const auto id = scheduler.Register([](uint64_t) {});
  scheduler.Schedule(id, 80);
  EXPECT_EQ(clock.deadline, 50u);
  scheduler.Schedule(id, 20);
  EXPECT_EQ(clock.deadline, 20u);
}

}  // namespace
}  // namespace sim
