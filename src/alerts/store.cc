/*
 * Adapts the climate database's alert rows to the alerts Store interface, so the engine's alert
 * list is read from and written to that log. Each call converts between Alert and
 * climate::AlertRow.
 */
#include "alerts/store.h"

#include "climate/climate.h"

namespace emberly::alerts {

namespace {

class LogStore final : public Store {
 public:
  explicit LogStore(climate::Log& log) : log_(log) {}

  Result<std::vector<Alert>> Load(size_t recent) override {
    auto rows = log_.Alerts(int64_t(recent));
    if (!rows) return Fail(rows.error());
    std::vector<Alert> out;
    out.reserve(rows->size());
    for (auto& r : *rows) {
      // Strings are moved out of the fetched rows, which are thrown away after the conversion.
      out.push_back(Alert{.id = r.id,
                          .kind = std::move(r.kind),
                          .zone = std::move(r.zone),
                          .text = std::move(r.text),
                          .since = r.since,
                          .ended = r.ended});
    }
    return out;
  }
  Result<int64_t> Add(const Alert& a) override {
    // The row goes in with id 0 and no end; the id the log assigns comes back as the result.
    return log_.AddAlert(climate::AlertRow{
        .id = 0, .kind = a.kind, .zone = a.zone, .text = a.text, .since = a.since, .ended = {}});
  }
  Status End(int64_t id, int64_t ended) override {
    return log_.EndAlert(id, ended, int64_t(kRecentKept));
  }

 private:
  climate::Log& log_;
};

}  // namespace

std::unique_ptr<Store> ClimateStore(climate::Log& log) { return std::make_unique<LogStore>(log); }

}  // namespace emberly::alerts
