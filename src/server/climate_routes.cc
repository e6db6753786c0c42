/*
 * Serves the climate log's three answers. ParseClimateQuery checks zone, from, to and step, and
 * returns either a ClimateQuery or a message for a 400. ClimateSeries and ClimateHeating read the
 * log and write JSON, while ClimateCsv streams CSV rows in batches. Times are Unix seconds, and
 * temperatures are rounded to hundredths in both JSON and CSV. Log failures are reported to the
 * log and answered with a 500.
 */
#include "server/climate_routes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "json/json.h"
#include "server/server.h"

namespace emberly::server {

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kMaxSpan = 400 * kDay;  // a year and some, for any one request
// Caps any parsed time at 2^40 seconds, so sums such as to - from + step stay far inside int64.
constexpr int64_t kMaxTime = int64_t(1) << 40;

// A whole non-negative decimal and nothing else.
std::optional<int64_t> WholeNumber(std::string_view s) {
  int64_t v = 0;
  // from_chars would accept a leading minus, so signs are refused before it runs.
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text such as "12abc" is refused, as is a value above kMaxTime or one too large for
  // int64.
  if (ec != std::errc() || end != s.data() + s.size() || v > kMaxTime) return std::nullopt;
  return v;
}

void WriteTemp(json::Writer& w, std::optional<double> v) {
  if (!v) {
    w.Null();
    return;
  }
  // Rounds to hundredths: 21.456 becomes 2145.6, then 2146, then 21.46.
  w.Number(std::round(*v * 100) / 100);
}

std::string NumberText(std::optional<double> v) {
  // A missing value gives empty text, which leaves an empty CSV cell.
  return v ? json::Number(std::round(*v * 100) / 100) : std::string();
}

Response LogFailure(climate::Log& log, const Error& e) {
  log.Report("query", e);
  return ErrorResponse(500, "climate log: " + e.message);
}

}  // namespace

std::variant<ClimateQuery, std::string> ParseClimateQuery(const Request& req, ClimateKind kind,
                                                          int64_t now) {
  ClimateQuery q;
  if (auto z = req.Query("zone")) q.zone = *z;
  // Only the heating answer may span all zones; series and CSV need one named zone.
  if (kind != ClimateKind::kHeating && q.zone.empty()) return std::string("zone is required");

  // Writes the fallback when the parameter is absent or empty. A message comes back only when the
  // parameter is present but is not a whole number.
  auto timeParam = [&req](std::string_view name, int64_t fallback,
                          int64_t* out) -> std::optional<std::string> {
    auto v = req.Query(name);
    if (!v || v->empty()) {
      *out = fallback;
      return std::nullopt;
    }
    auto n = WholeNumber(*v);
    if (!n) return std::string(name) + " must be a Unix time in seconds";
    *out = *n;
    return std::nullopt;
  };
  const int64_t span = kind == ClimateKind::kHeating ? 7 * kDay : kDay;
  if (auto e = timeParam("to", now, &q.to)) return *e;
  // The default for from depends on the settled value of to, so to is parsed first. A series with
  // to=1000000 defaults from to 913600, and a small to is clamped so from never drops below 0.
  if (auto e = timeParam("from", std::max<int64_t>(0, q.to - span), &q.from)) return *e;
  if (q.from >= q.to) return std::string("from must be before to");
  // The span limit also covers defaults and explicit values alike.
  if (q.to - q.from > kMaxSpan) return std::string("range is longer than 400 days");

  if (auto s = req.Query("step"); s && !s->empty()) {
    if (kind != ClimateKind::kSeries) return std::string("step is not taken here");
    auto n = WholeNumber(*s);
    if (!n || *n < climate::kMinute || *n % climate::kMinute != 0)
      return std::string("step must be a whole number of minutes in seconds");
    // Ceiling division counts the points: a 3600-second range at step 60 gives (3600+59)/60 = 60.
    if ((q.to - q.from + *n - 1) / *n > climate::kMaxPoints)
      return "step too small: at most " + std::to_string(climate::kMaxPoints) + " points";
    q.step = *n;
  }
  return q;
}

Response ClimateSeries(climate::Log& log, const ClimateQuery& q) {
  // An explicit step has already been checked by the parser; otherwise ChooseStep picks one from
  // the range.
  const int64_t step = q.step ? q.step : climate::ChooseStep(q.from, q.to);
  auto points = log.Series(q.zone, q.from, q.to, step);
  if (!points) return LogFailure(log, points.error());
  json::Writer w;
  w.BeginObject().Key("zone").String(q.zone).Key("from").Int(q.from).Key("to").Int(q.to);
  w.Key("step").Int(step).Key("points").BeginArray();
  for (const auto& p : *points) {
    // Each point is a compact array [t, temp, set, heat], with null for a missing temperature.
    w.BeginArray().Int(p.t);
    WriteTemp(w, p.temp);
    WriteTemp(w, p.set);
    w.Int(p.heat).EndArray();
  }
  w.EndArray().EndObject();
  return JsonResponse(200, w.Take());
}

Response ClimateHeating(climate::Log& log, const ClimateQuery& q) {
  auto days = log.HeatingByDay(q.from, q.to, q.zone);
  if (!days) return LogFailure(log, days.error());
  json::Writer w;
  // The range echoed back is the first and last day start the log gives, not the requested from
  // and to. front and back need dayStarts to be non-empty.
  w.BeginObject().Key("from").Int(days->dayStarts.front()).Key("to").Int(days->dayStarts.back());
  w.Key("days").BeginArray();
  for (const auto& d : days->days) w.String(d);
  w.EndArray().Key("zones").BeginArray();
  for (const auto& z : days->zones) {
    int64_t total = 0;
    w.BeginObject().Key("zone").String(z.zone).Key("minutes").BeginArray();
    // The total is summed while writing, so it always equals the sum of the listed minutes.
    for (int64_t m : z.minutes) w.Int(m), total += m;
    w.EndArray().Key("total").Int(total).EndObject();
  }
  w.EndArray().EndObject();
  return JsonResponse(200, w.Take());
}

std::string CsvField(std::string_view s) {
  // A spreadsheet runs a cell that starts like a formula; the quote makes
  // it text, the usual defence.
  std::string out;
  if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos)
    out = "'";
  out += s;
  // A field with no comma, quote or line end goes out bare, even with the prefix added: "=1" gives
  // '=1.
  if (out.find_first_of(",\"\r\n") == std::string::npos) return out;
  std::string quoted = "\"";
  for (char c : out) {
    // Quotes are doubled inside the wrapped field: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

namespace {

// Its column order must match the order in which AddRow writes each field.
constexpr const char* kCsvHeader =
    "local_time,unix_time,zone,device_id,temperature,set_temperature,heating_minutes,"
    "minutes,standby,hold,offline,low_battery\r\n";
// Rows per piece of the reply: some 64 KB of text.
constexpr int64_t kCsvBatch = 1024;

// The CSV of a range, made a batch of rows at a time as the client takes
// it: each batch starts after the last row sent, so nothing is held open
// between pieces.
struct CsvRows {
  climate::Log& log;
  // A copy of the query whose from acts as the stream's cursor, moved forward after each batch.
  ClimateQuery q;
  std::string zone;  // as a CSV field
  std::optional<std::string> first;  // made before the reply, to catch errors early
  bool done = false;

  // Hands out the pre-made first piece once, then one batch per call, then an empty string on
  // every call after a short batch.
  Result<std::string> Next() {
    if (first) {
      std::string piece = std::move(*first);
      first.reset();
      return piece;
    }
    if (done) return std::string();
    auto rows = log.Rows(q.zone, q.from, q.to, kCsvBatch);
    if (!rows) {
      log.Report("query", rows.error());
      return Fail(rows.error());
    }
    // A batch shorter than kCsvBatch means the range is used up. A final full batch costs one more
    // read, which returns no rows.
    done = int64_t(rows->size()) < kCsvBatch;
    // The next read starts one second after the last row sent: a last t of 1700 moves from to
    // 1701.
    if (!rows->empty()) q.from = rows->back().t + 1;
    std::string piece;
    for (const auto& r : *rows) AddRow(piece, r);
    return piece;
  }

  void AddRow(std::string& out, const climate::Row& r) const {
    // Each flag bit becomes ",1" or ",0", in the header's column order.
    auto bit = [&r](int f) { return (r.flags & f) ? ",1" : ",0"; };
    out += climate::LocalTimeText(r.t) + "," + std::to_string(r.t) + "," + zone + "," +
           std::to_string(r.device) + "," + NumberText(r.temp) + "," + NumberText(r.set) + "," +
           std::to_string(r.heat) + "," + std::to_string(r.n);
    out += bit(climate::kStandby);
    out += bit(climate::kHold);
    out += bit(climate::kOffline);
    out += bit(climate::kLowBattery);
    out += "\r\n";
  }
};

}  // namespace

Response ClimateCsv(climate::Log& log, const ClimateQuery& q, Post post) {
  // Shared because the stream's callback keeps using the cursor after this function returns.
  auto rows = std::make_shared<CsvRows>(CsvRows{log, q, CsvField(q.zone), std::nullopt});
  // Reading the first batch here turns a log error into a 500 before any header is sent.
  auto first = rows->Next();
  if (!first) return ErrorResponse(500, "climate log: " + first.error().message);
  // The header is prepended to the first piece only, so it appears once.
  rows->first = kCsvHeader + *first;
  // The file name keeps only plain characters of the zone's name.
  std::string file = "climate-";
  // Every byte that is not an ASCII letter or digit becomes '_': zone "Living Room" gives
  // climate-Living_Room.csv.
  for (char c : q.zone) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  Response r;
  r.status = 200;
  r.Set("Content-Type", "text/csv; charset=utf-8");
  r.Set("Content-Disposition", "attachment; filename=\"" + file + ".csv\"");
  r.Set("Cache-Control", "no-store");
  // The callback holds its own copy of the shared pointer, which keeps the CsvRows alive as long
  // as the stream.
  r.stream = std::make_shared<BodyStream>(
      BodyStream{std::move(post), [rows] { return rows->Next(); }});
  return r;
}

}  // namespace emberly::server
