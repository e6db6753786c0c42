// A build without SQLite: the log cannot be opened, which the program
// reports once and then runs without it.
#include "climate/climate.h"

namespace emberly::climate {

// An empty Impl: every member below ignores it and does no work.
struct Log::Impl {};

Log::Log(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Log::~Log() = default;

// Open always fails, and it prints the notice on every call when a logger is set.
Result<std::unique_ptr<Log>> Log::Open(Options opt) {
  if (opt.logger) opt.logger->Print("climate: not built into this program; no climate log kept");
  return Fail("climate log not built in");
}

namespace {
// Every other call fails with this same error. Report, and the Recorder members below, do nothing.
std::unexpected<Error> Absent() { return Fail("climate log not built in"); }
}  // namespace

Status Log::Write(int64_t, const std::vector<Reading>&) { return Absent(); }
Status Log::MaybeCompact(const std::function<bool()>&) { return Absent(); }
Result<std::vector<Row>> Log::Rows(std::string_view, int64_t, int64_t, int64_t) {
  return Absent();
}
Result<std::vector<Point>> Log::Series(std::string_view, int64_t, int64_t, int64_t) {
  return Absent();
}
Result<DayHeating> Log::HeatingByDay(int64_t, int64_t, std::string_view) { return Absent(); }
Result<int64_t> Log::AddAlert(const AlertRow&) { return Absent(); }
Status Log::EndAlert(int64_t, int64_t, int64_t) { return Absent(); }
Result<std::vector<AlertRow>> Log::Alerts(int64_t) { return Absent(); }
void Log::Report(std::string_view, const Error&) {}

struct Recorder::Queue {};
Recorder::Recorder(std::unique_ptr<Log> log, size_t) : log_(std::move(log)) {}
Recorder::~Recorder() = default;
// Snapshots offered are dropped, and Flush has nothing to wait for.
void Recorder::Offer(int64_t, std::shared_ptr<const std::string>) {}
void Recorder::Flush() {}

}  // namespace emberly::climate
