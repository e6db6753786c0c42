// The climate log's endpoints and their parameter checks, kept apart from
// the router: GET /api/climate, /api/climate/heating, /api/climate.csv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "climate/climate.h"
#include "server/http.h"

namespace emberly::server {

/// The checked parameters of a climate request; a text is the 400 message.
struct ClimateQuery {
  std::string zone;
  int64_t from = 0, to = 0;  // Unix seconds, from < to
  int64_t step = 0;          // 0 unless asked for
};
enum class ClimateKind { kSeries, kHeating, kCsv };
std::variant<ClimateQuery, std::string> ParseClimateQuery(const Request& req, ClimateKind kind,
                                                          int64_t now);

/// The answers, built from the log (run on a worker: they read the disk).
Response ClimateSeries(climate::Log& log, const ClimateQuery& q);
Response ClimateHeating(climate::Log& log, const ClimateQuery& q);
/// The rows as CSV, streamed: the first batch now (a failure is a 500), the
/// rest read through post as the client takes them.
Response ClimateCsv(climate::Log& log, const ClimateQuery& q, Post post);

/// One CSV text field by RFC 4180 (quoted when it holds a comma, quote or
/// line end), with a ' in front when it starts with = + - @ tab or carriage
/// return, so a spreadsheet takes it as text, not a formula.
std::string CsvField(std::string_view s);

}  // namespace emberly::server
