/*
 * Keeps the hub state, the active faults and the command record behind one mutex, so the servers
 * and the ticker can share a Sim. Handle only executes a command. Receive records it, asks PlanFor
 * how the faults shape the exchange, and executes only in normal mode, using a captured reply
 * first when one exists. Every fault change goes through TakeFaults, which rejoins zones leaving
 * the offline set, stamps changed settings, and calls the down callback only after releasing the
 * lock.
 */
#include "sim.h"

#include <chrono>

#include "hubclock.h"

namespace emberly::simhub {

namespace {

int64_t SystemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void RenameIn(std::set<std::string>& names, const std::string& from, const std::string& to) {
  if (names.erase(from)) names.insert(to);
}

}  // namespace

Sim::Sim(SimOptions opt) : opt_(std::move(opt)) {
  if (!opt_.clock) opt_.clock = SystemNowMs;
  state_ = MakeInitialState({opt_.zones, opt_.firmware, opt_.seed, opt_.specShapes}, opt_.clock());
  faults_ = opt_.faults;
}

Env Sim::MakeEnv() const {
  Env env;
  env.wallMs = opt_.clock();
  env.faults = &faults_;
  env.connections = connections_;
  env.commands = commandCount_;
  return env;
}

void Sim::AfterCommand(std::string_view text, std::string_view reply) {
  // Faults follow a zone through a rename.
  if (CommandName(text) != "ZONE_TITLE" || reply.find("\"error\"") != std::string_view::npos)
    return;
  // Reached only when the reply has no "error" text. The first member's value is read as [old
  // name, new name], so {"ZONE_TITLE":["Hall","Entry"]} moves Hall's offline and low-battery
  // faults to Entry.
  auto cmd = json::Parse(text);
  const json::Value& arg = cmd->begin().value();
  std::string from = arg[0].get<std::string>(), to = arg[1].get<std::string>();
  RenameIn(faults_.offline, from, to);
  RenameIn(faults_.lowBattery, from, to);
}

std::string Sim::Handle(std::string_view text) {
  std::lock_guard lock(mu_);
  std::string reply = Execute(state_, MakeEnv(), text);
  AfterCommand(text, reply);
  return reply;
}

Exchange Sim::Receive(std::string_view text) {
  std::lock_guard lock(mu_);
  // Recorded before any fault is consulted, so commands that are closed, delayed or garbled still
  // appear; beyond recordCap the oldest are dropped first.
  commands_.push_back({opt_.clock(), std::string(text)});
  while (commands_.size() > opt_.recordCap) commands_.pop_front();
  // Incremented before MakeEnv, so a command that reports the count includes itself.
  ++commandCount_;

  FaultPlan plan = PlanFor(faults_, CommandName(text));
  Exchange ex;
  ex.delayMs = plan.delayMs;
  ex.mode = plan.mode;
  ex.terminator = plan.terminator;
  ex.stall = plan.stall;
  switch (plan.mode) {
    case ReplyMode::kClose:
      break;
    case ReplyMode::kGarbage:
      ex.reply = std::string(kGarbageReply);
      break;
    case ReplyMode::kError: {
      json::Value err = json::Value::object();
      err["error"] = plan.errorText;
      ex.reply = json::Dump(err);
      break;
    }
    case ReplyMode::kNormal:
      // A captured reply wins and the state is not touched, so a replayed write changes nothing.
      if (auto it = opt_.replay.find(ReplayKey(text)); it != opt_.replay.end()) {
        ex.reply = it->second;
        break;
      }
      ex.reply = Execute(state_, MakeEnv(), text);
      AfterCommand(text, ex.reply);
      break;
  }
  return ex;
}

void Sim::Connected() {
  std::lock_guard lock(mu_);
  ++connections_;
}

void Sim::Tick(double seconds) {
  if (!(seconds > 0)) return;
  std::lock_guard lock(mu_);
  // The skew fault is applied to hub time here, so it shifts whether the holiday counts as active.
  double utc = HubUtc(state_, opt_.clock(), faults_.clockSkewSeconds);
  Advance(state_, seconds, OfflineFlags(state_, faults_), HolidayActive(state_, utc),
          Surroundings{faults_.boilerFailed, faults_.outdoor.value_or(kAmbient)});
}

// Expects lock to hold mu_ on entry and returns with it released.
void Sim::TakeFaults(Faults next, std::unique_lock<std::mutex>& lock) {
  for (const auto& name : faults_.offline)
    if (!next.offline.contains(name))
      if (Zone* z = FindZone(state_, name)) Rejoin(*z);
  // The hub stamps what changed, whoever changed it.
  auto now = int64_t(HubUtc(state_, opt_.clock(), next.clockSkewSeconds));
  if (next.offline != faults_.offline) state_.stampDevices = now;
  if (next.ntpStopped != faults_.ntpStopped) state_.stampSystem = now;
  bool downChanged = next.down != faults_.down;
  faults_ = std::move(next);
  bool down = faults_.down;
  // The callback is copied under the lock and then called unlocked, only when down actually
  // changed, so it may call back into Sim.
  auto notify = onDown_;
  lock.unlock();
  if (downChanged && notify) notify(down);
}

void Sim::Reset() {
  std::unique_lock lock(mu_);
  state_ = MakeInitialState({opt_.zones, opt_.firmware, opt_.seed, opt_.specShapes}, opt_.clock());
  commands_.clear();
  connections_ = commandCount_ = 0;
  // The fresh state has full buffers: nothing re-joins.
  Faults off;
  // Clearing faults_ while keeping down means TakeFaults finds no offline zone to rejoin, and
  // fires the callback only if the reset value of down differs from the current one.
  off.down = faults_.down;
  faults_ = off;
  TakeFaults(Faults{}, lock);
}

Faults Sim::GetFaults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

void Sim::SetFaults(const Faults& faults) {
  std::unique_lock lock(mu_);
  TakeFaults(faults, lock);
}

Result<Faults> Sim::PatchFaults(const json::Value& patch) {
  std::unique_lock lock(mu_);
  Faults next = faults_;
  // The patch is applied to a copy, so a rejected patch leaves faults_ unchanged.
  if (auto ok = ApplyFaultsJson(next, patch); !ok) return Fail(ok.error());
  Faults result = next;
  TakeFaults(std::move(next), lock);
  return result;
}

void Sim::OnDownChanged(std::function<void(bool)> fn) {
  std::lock_guard lock(mu_);
  onDown_ = std::move(fn);
}

std::vector<Received> Sim::Commands() const {
  std::lock_guard lock(mu_);
  return {commands_.begin(), commands_.end()};
}

void Sim::ClearCommands() {
  std::lock_guard lock(mu_);
  commands_.clear();
}

json::Value Sim::StateJson() {
  std::lock_guard lock(mu_);
  Env env = MakeEnv();
  json::Value out = json::Value::object();
  static const std::pair<const char*, const char*> kReads[] = {
      {"live", "GET_LIVE_DATA"}, {"system", "GET_SYSTEM"},   {"engineers", "GET_ENGINEERS"},
      {"profiles", "GET_PROFILES"}, {"holiday", "GET_HOLIDAY"}, {"firmware", "FIRMWARE"},
      {"zones", "GET_ZONES"},     {"serials", "DEVICES_SN"}};
  for (const auto& [key, command] : kReads) out[key] = RunCommand(state_, env, command, 0);
  out["faults"] = FaultsJson(faults_);
  out["simSeconds"] = state_.simSeconds;
  out["commandCount"] = commandCount_;
  out["connections"] = connections_;
  return out;
}

double Sim::SimSeconds() const {
  std::lock_guard lock(mu_);
  return state_.simSeconds;
}

// Takes no lock; opt_ is written only in the constructor.
int64_t Sim::NowMs() const { return opt_.clock(); }

}  // namespace emberly::simhub
