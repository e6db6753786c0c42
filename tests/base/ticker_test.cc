/*
 * Checks Ticker, which keeps periodic ticks on the phase of its start time, and Wakeup, which a
 * loop waits on until a deadline, a kick or a stop. Ticker is driven with made-up time points,
 * while the Wakeup test waits on the real clock with short timeouts and a second thread.
 */
#include "base/ticker.h"

#include <gtest/gtest.h>

#include <thread>

namespace emberly {
namespace {

using namespace std::chrono_literals;
using Clock = Ticker::Clock;

TEST(TickerTest, KeepsThePhaseAndCollapsesMissedTicks) {
  const Clock::time_point t0{};
  struct Case {
    const char* name;
    Clock::duration takenAfterDue;  // how late the loop takes each tick
    Clock::duration nextDue;        // after the first tick (due at 10 s)
  };
  const Case cases[] = {
      {"on time", 0s, 20s},
      {"a little late: phase kept", 3s, 20s},
      {"exactly one period late: one more at once", 10s, 20s},
      {"three and a half periods late: one at once, the rest dropped", 35s, 40s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ticker t(10s, t0);
    EXPECT_EQ(t.Due(), t0 + 10s);
    EXPECT_FALSE(t.Ready(t0 + 9s));
    Clock::time_point now = t0 + 10s + c.takenAfterDue;
    ASSERT_TRUE(t.Ready(now));
    t.Take(now);
    EXPECT_EQ(t.Due(), t0 + c.nextDue);
    // The collapsed tick is taken at once; after it the phase holds.
    if (t.Ready(now)) {
      t.Take(now);
      EXPECT_EQ(t.Due() - t0, (c.nextDue + 10s));
      EXPECT_FALSE(t.Ready(now));
    }
  }
}

TEST(TickerTest, NonPositivePeriodStillAdvances) {
  // Even with a negative period, Take must move the due time forward, so a loop never spins on one
  // tick.
  Ticker t(-5s, Clock::time_point{});
  Clock::time_point before = t.Due();
  t.Take(t.Due());
  EXPECT_GT(t.Due(), before);
}

TEST(WakeupTest, StopKickAndTime) {
  Wakeup w;
  std::stop_source stop;
  EXPECT_EQ(w.WaitUntil(stop.get_token(), Clock::now() + 10ms), Wakeup::Why::kTime);
  w.Kick();
  w.Kick();  // pending kicks collapse into one
  EXPECT_EQ(w.WaitUntil(stop.get_token(), Clock::now() + 10s), Wakeup::Why::kKick);
  EXPECT_EQ(w.WaitUntil(stop.get_token(), Clock::now() + 10ms), Wakeup::Why::kTime);
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // A stop requested from another thread after 20 ms ends a wait whose deadline is a minute away.
  EXPECT_EQ(w.WaitUntil(stop.get_token(), Clock::now() + 60s), Wakeup::Why::kStop);
}

}  // namespace
}  // namespace emberly
