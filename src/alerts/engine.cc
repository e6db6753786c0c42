/*
 * Turns each poll into conditions keyed by kind and zone, then runs each one through a Track that
 * starts an alert once the condition has held for its delay and ends it after two polls in a row
 * without it. Update does all of this under mu_. It records starts and ends in the optional store
 * and keeps ended alerts newest first in recent_. Only after unlocking does it log each change and
 * pass it to a copy of the listeners. Not-warming keeps each calling zone's temperatures in
 * calling_ so the rise over a window can be judged. Active, Recent, ActiveCounts and Json read the
 * same state under the lock.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "alerts/alerts.h"
#include "base/clock.h"
#include "climate/climate.h"
#include "hub/hub.h"
#include "json/json.h"

namespace emberly::alerts {

namespace {

// Rounded to the nearest millisecond, so 1.5 minutes gives 90000.
int64_t MinutesMs(double minutes) { return int64_t(std::llround(minutes * 60000)); }

std::string OneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// A time clock or plug is not a thermostat: the zone's name alone then.
std::string Device(const ZoneState& z) {
  return z.thermostat ? z.name + " thermostat" : z.name;
}

std::string TimeText(int64_t ms) { return clock::Rfc3339Utc(clock::FromUnixMillis(ms)); }

void WriteAlert(json::Writer& w, const Alert& a) {
  w.BeginObject();
  w.Key("id").Int(a.id);
  w.Key("kind").String(a.kind);
  w.Key("zone").String(a.zone);
  w.Key("text").String(a.text);
  w.Key("since").String(TimeText(a.since));
  if (a.ended) w.Key("ended").String(TimeText(*a.ended));
  w.EndObject();
}

}  // namespace

std::string LocalClockText(int64_t ms) {
  auto p = clock::Local(clock::FromUnixMillis(ms));
  char buf[8];
  // The % 100 keeps each field to two digits, so "HH:MM" plus the terminator fits in buf.
  std::snprintf(buf, sizeof buf, "%02d:%02d", p.hour % 100, p.minute % 100);
  return buf;
}

std::string DurationText(int64_t ms) {
  // Under a minute the result is rounded seconds, never negative, so 1499 gives "1 s". Longer
  // spans are rounded to whole minutes: 90,000 ms gives "2 min" and 5,400,000 ms gives "1 h 30
  // min".
  if (ms < 60000) return std::to_string(std::max<int64_t>(0, (ms + 500) / 1000)) + " s";
  const int64_t minutes = (ms + 30000) / 60000;
  const int64_t h = minutes / 60, m = minutes % 60;
  if (h == 0) return std::to_string(m) + " min";
  if (m == 0) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + std::to_string(m) + " min";
}

Poll PollOfStatus(int64_t t, std::string_view statusJson, std::optional<double> hubUtc) {
  Poll p;
  p.t = t;
  p.ok = true;
  p.hubUtc = hubUtc;
  for (auto& r : climate::ReadingsOfStatus(statusJson)) {
    ZoneState z;
    z.name = std::move(r.zone);
    z.thermostat = r.thermostat;
    z.temp = r.temp;
    z.target = r.set;
    z.heating = r.heating;
    z.standby = r.standby;
    z.offline = r.offline;
    z.lowBattery = r.lowBattery;
    p.zones.push_back(std::move(z));
  }
  return p;
}

// A failed poll carries no zones, so Update treats every zone condition as unknown for it. apiOff
// is set only when hub::IsLegacyOffText recognises the error text.
Poll FailedPoll(int64_t t, std::string_view error) {
  Poll p;
  p.t = t;
  p.apiOff = hub::IsLegacyOffText(error);
  return p;
}

Engine::Engine(Settings settings, Store* store, Logger* log, ClockText clock)
    : settings_(std::move(settings)), store_(store), log_(log), clock_(std::move(clock)) {}

std::string Engine::Clock(int64_t ms) const { return clock_ ? clock_(ms) : LocalClockText(ms); }

// Ended alerts go to recent_, and active ones become tracks with no trueSince. Those tracks then
// end after two polls without their condition. nextId_ moves past every kept id so that ids made
// without a store never repeat a kept one.
void Engine::Restore() {
  if (!store_) return;
  auto kept = store_->Load(kRecentKept);
  if (!kept) {
    if (log_) log_->Print("alerts: cannot read the kept alerts: " + kept.error().message);
    return;
  }
  std::lock_guard lock(mu_);
  for (Alert& a : *kept) {
    nextId_ = std::max(nextId_, a.id + 1);
    if (a.ended) {
      recent_.push_back(std::move(a));
    } else {
      Key key{a.kind, a.zone};
      tracks_[key].alert = std::move(a);
    }
  }
  // Sorted by end time, newest first; the sort is stable, so alerts with equal end times keep the
  // store's order.
  std::stable_sort(recent_.begin(), recent_.end(),
                   [](const Alert& a, const Alert& b) { return *a.ended > *b.ended; });
  if (recent_.size() > kRecentKept) recent_.resize(kRecentKept);
}

void Engine::Listen(Listener fn) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(fn));
}

// A zone is calling only while it is a thermostat, not in standby, heating, has both readings, and
// is at least 1.0 °C below its target. Any other state forgets the call. Example: with a 90 min
// window and readings of 18.0 at the start and 18.2 ninety minutes later, the rise is 0.2 < 0.3,
// so the condition is true.
Engine::Condition Engine::NotWarming(const ZoneState& z, int64_t t) {
  Condition c;
  c.seen = Seen::kFalse;
  const bool callsBelow = z.thermostat && !z.standby && z.heating && z.temp && z.target &&
                          *z.target - *z.temp >= kNotWarmingBelow;
  if (!callsBelow) {
    calling_.erase(z.name);
    return c;
  }
  auto [it, fresh] = calling_.try_emplace(z.name);
  Calling& call = it->second;
  if (fresh) call.since = t;
  call.temps.emplace_back(t, *z.temp);
  const int64_t window = MinutesMs(settings_.notWarmingMinutes);
  // Too short a call to judge: an alert kept over a restart stays meanwhile.
  if (t - call.since < window) {
    c.seen = Seen::kUnknown;
    return c;
  }
  // The reading at the window's start: the last one taken by then.
  auto first = std::upper_bound(call.temps.begin(), call.temps.end(), t - window,
                                [](int64_t at, const auto& s) { return at < s.first; });
  if (first != call.temps.begin()) --first;
  call.temps.erase(call.temps.begin(), first);
  const double rise = *z.temp - call.temps.front().second;
  c.seen = rise < kNotWarmingRise ? Seen::kTrue : Seen::kFalse;
  const int64_t since = call.since;
  std::string name = z.name;
  // The duration runs from the call's start to this poll's t; the since argument is ignored.
  c.text = [name, since, t](int64_t) {
    return name + " has been heating for " + DurationText(t - since) +
           " without warming \u2014 check the boiler";
  };
  // Setting since makes Start date the alert from the call's start rather than from the poll that
  // tripped it.
  c.since = since;
  return c;
}

// A failed poll reports only the hub condition, so the zone keys stay absent and Update treats
// them as unknown. The hub condition fires at once if the API is off, otherwise after hubMinutes.
std::map<Engine::Key, Engine::Condition> Engine::Conditions(const Poll& poll) {
  std::map<Key, Condition> out;
  auto on = [this](std::string_view kind) { return !settings_.off.contains(std::string(kind)); };
  auto put = [&](std::string_view kind, const std::string& zone, bool seen, double delayMinutes,
                 std::function<std::string(int64_t)> text) {
    if (!on(kind)) return;
    Condition c;
    c.seen = seen ? Seen::kTrue : Seen::kFalse;
    c.delayMs = MinutesMs(delayMinutes);
    c.text = std::move(text);
    out[{std::string(kind), zone}] = std::move(c);
  };

  if (!poll.ok) {
    if (poll.apiOff) {
      put("hub", "", true, 0, [](int64_t) { return std::string("Hub's local API is turned off"); });
    } else {
      put("hub", "", true, settings_.hubMinutes,
          [this](int64_t since) { return "Hub not answering since " + Clock(since); });
    }
    return out;
  }
  // Reporting the hub as false on every good poll lets a hub alert end after two good polls.
  put("hub", "", false, 0, {});

  if (poll.hubUtc && on("clock")) {
    // Drift in seconds is the hub's clock minus the poll time. A hub 400 s ahead gives
    // llround(6.67) = "7 min fast".
    const double drift = *poll.hubUtc - double(poll.t) / 1000;
    const int64_t minutes = std::llround(std::abs(drift) / 60);
    put("clock", "", std::abs(drift) > kClockSlackSeconds, 0, [drift, minutes](int64_t) {
      return "Hub clock " + std::to_string(minutes) + " min " + (drift > 0 ? "fast" : "slow");
    });
  }

  for (const ZoneState& z : poll.zones) {
    if (z.name.empty()) continue;
    const std::string device = Device(z);
    put("offline", z.name, z.offline, settings_.offlineMinutes,
        [this, device](int64_t since) { return device + " offline since " + Clock(since); });
    put("battery", z.name, z.lowBattery, 0,
        [device](int64_t) { return device + " battery low"; });
    // Placeholders, standby zones and devices without a sensor never count.
    const bool cold = z.thermostat && !z.standby && z.temp && *z.temp < settings_.coldBelow;
    const double temp = z.temp.value_or(0);
    put("cold", z.name, cold, settings_.coldMinutes, [name = z.name, temp](int64_t) {
      return name + " at " + OneDecimal(temp) + " \u00b0C";
    });
    if (on("not-warming")) {
      // Added with no delay, because NotWarming's own window already sets how long a call must
      // last.
      out[{"not-warming", z.name}] = NotWarming(z, poll.t);
    }
  }
  // Zones gone from the list no longer call for heat.
  std::erase_if(calling_, [&](const auto& entry) {
    return !out.contains({"not-warming", entry.first});
  });
  return out;
}

void Engine::Start(const Key& key, Track& track, const Condition& c, int64_t t,
                   std::vector<Alert>& news) {
  Alert a;
  a.kind = key.first;
  a.zone = key.second;
  // The condition's own since, used by not-warming, wins. After it comes when the track first
  // turned true, and then this poll's time.
  a.since = c.since.value_or(track.trueSince.value_or(t));
  a.text = c.text ? c.text(a.since) : a.kind;
  a.id = 0;
  if (store_) {
    if (auto id = store_->Add(a)) {
      a.id = *id;
    } else if (log_) {
      log_->Print("alerts: cannot keep an alert: " + id.error().message);
    }
  }
  // An id of 0 means no store, or the store failed, so the in-memory counter supplies the id.
  if (a.id == 0) a.id = nextId_;
  nextId_ = std::max(nextId_, a.id + 1);
  track.alert = a;
  track.falseRun = 0;
  news.push_back(std::move(a));
}

void Engine::End(Track& track, int64_t t, std::vector<Alert>& news) {
  Alert a = std::move(*track.alert);
  track.alert.reset();
  track.falseRun = 0;
  a.ended = t;
  if (store_) {
    if (auto s = store_->End(a.id, t); !s && log_)
      log_->Print("alerts: cannot keep an alert's end: " + s.error().message);
  }
  // The alert ends in memory even when the store could not record the end.
  recent_.insert(recent_.begin(), a);
  if (recent_.size() > kRecentKept) recent_.resize(kRecentKept);
  news.push_back(std::move(a));
}

void Engine::Update(const Poll& poll) {
  std::vector<Alert> news;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mu_);
    std::map<Key, Condition> conds = Conditions(poll);
    // Every reported key gets a track before the sweep, so a condition seen for the first time is
    // handled this same poll.
    for (const auto& [key, c] : conds) tracks_.try_emplace(key);
    for (auto it = tracks_.begin(); it != tracks_.end();) {
      const Key& key = it->first;
      Track& tr = it->second;
      auto found = conds.find(key);
      // A failed poll tells nothing of the zones; a good one that leaves a
      // condition out (a kind turned off, a zone gone) says it is over.
      Seen seen = found != conds.end() ? found->second.seen
                                       : (poll.ok ? Seen::kFalse : Seen::kUnknown);
      if (seen == Seen::kTrue) {
        if (!tr.trueSince) tr.trueSince = poll.t;
        tr.falseRun = 0;
        // Example: with a 10-minute offline delay and polls each minute, a condition first true at
        // t0 starts its alert on the poll at t0 + 10 min.
        if (!tr.alert && poll.t - *tr.trueSince >= found->second.delayMs)
          Start(key, tr, found->second, poll.t, news);
      } else if (seen == Seen::kFalse) {
        tr.trueSince.reset();
        // An unknown poll resets neither falseRun nor trueSince, so a failed poll between two
        // false ones still counts toward ending.
        if (tr.alert && ++tr.falseRun >= 2) End(tr, poll.t, news);
      }
      // Tracks with no alert and no running condition are dropped, so tracks_ holds only live
      // state.
      if (!tr.alert && !tr.trueSince) {
        it = tracks_.erase(it);
      } else {
        ++it;
      }
    }
    // Listeners are copied so they run after the lock is released and may call Active or Json
    // without deadlocking.
    if (!news.empty()) listeners = listeners_;
  }
  for (const Alert& a : news) {
    if (log_) {
      log_->Print(std::string(a.ended ? "alert ended: " : "alert: ") + a.text + " (" + a.kind +
                  ")");
    }
    for (const auto& fn : listeners) fn(a);
  }
}

std::vector<Alert> Engine::Active() const {
  std::vector<Alert> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, tr] : tracks_)
      if (tr.alert) out.push_back(*tr.alert);
  }
  // Lower Severity values come first, then older since, then lower id as the last tiebreak.
  std::stable_sort(out.begin(), out.end(), [](const Alert& a, const Alert& b) {
    int sa = Severity(a.kind), sb = Severity(b.kind);
    if (sa != sb) return sa < sb;
    if (a.since != b.since) return a.since < b.since;
    return a.id < b.id;
  });
  return out;
}

std::vector<Alert> Engine::Recent() const {
  std::lock_guard lock(mu_);
  return recent_;
}

std::map<std::string, int> Engine::ActiveCounts() const {
  std::map<std::string, int> out;
  // Every kind in kKinds starts at 0, so kinds without alerts still appear.
  for (std::string_view k : kKinds) out[std::string(k)] = 0;
  std::lock_guard lock(mu_);
  for (const auto& [key, tr] : tracks_)
    if (tr.alert) ++out[tr.alert->kind];
  return out;
}

std::string Engine::Json() const {
  // Active and Recent each lock on their own, so the two lists are taken at slightly different
  // moments.
  std::vector<Alert> active = Active();
  std::vector<Alert> recent = Recent();
  json::Writer w;
  w.BeginObject();
  w.Key("active").BeginArray();
  for (const Alert& a : active) WriteAlert(w, a);
  w.EndArray();
  w.Key("recent").BeginArray();
  for (const Alert& a : recent) WriteAlert(w, a);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace emberly::alerts
