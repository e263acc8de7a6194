/*
 * Holds the one set of metrics of the process and turns a set of them into the text a scrape
 * receives. Rendering appends to a single string: a metric gets its help and type lines first,
 * then its sample lines. Values are loaded one after another with no common lock, so counters that
 * move during a render may come from slightly different moments. Readings handed in by the caller
 * come last, as gauges.
 */
#include "metrics/catalogue.hpp"

#include <fmt/format.h>

#include <cmath>

namespace metrics {
namespace {

// Indexed by the value of Cause, so the order must follow the enumerators; a name left out would
// still compile and give an empty label.
constexpr std::array<std::string_view, kCauses> kCauseNames{
    "account",          "database", "no_key",    "upstream_error",
    "upstream_request", "stream",   "cancelled", "internal"};

// Neither text is escaped: a line feed in the help would split its line.
void Describe(std::string& out, std::string_view name, std::string_view type,
              std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// Shortest text that reads back as the same double; the format's own words otherwise.
std::string Number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}

void WriteCounter(std::string& out, std::string_view name, std::string_view help,
                  const Counter& c) {
  Describe(out, name, "counter", help);
  fmt::format_to(std::back_inserter(out), "{} {}\n", name, c.Value());
}

void WriteGauge(std::string& out, std::string_view name, std::string_view help, const Gauge& g) {
  Describe(out, name, "gauge", help);
  fmt::format_to(std::back_inserter(out), "{} {}\n", name, g.Value());
}

void WriteHistogram(std::string& out, std::string_view name, std::string_view help,
                    const Histogram& h) {
  Describe(out, name, "histogram", help);
  // One Read feeds all the lines, so the +Inf bucket and _count show the same number. Buckets are
  // cumulative: with bounds 0.05 and 0.1, observations of 0.03, 0.07 and 3 seconds give 1, 2 and,
  // for +Inf, 3.
  const Histogram::Reading r = h.Read();
  auto line = std::back_inserter(out);
  for (std::size_t i = 0; i < r.bounds.size(); ++i)
    fmt::format_to(line, "{}_bucket{{le=\"{}\"}} {}\n", name, Number(r.bounds[i]), r.cumulative[i]);
  fmt::format_to(line, "{}_bucket{{le=\"+Inf\"}} {}\n", name, r.count);
  fmt::format_to(line, "{}_sum {}\n{}_count {}\n", name, Number(r.sum), name, r.count);
}

}  // namespace

// The first call builds it; threads arriving together wait for that one construction.
Catalogue& Process() {
  static Catalogue catalogue;
  return catalogue;
}

// There is no range check: the cause must be one of the kCauses values.
std::string_view CauseName(Cause cause) { return kCauseNames[static_cast<std::size_t>(cause)]; }

std::string RenderText(const Catalogue& c, std::span<const Reading> readings) {
  std::string out;
  out.reserve(8192);
  WriteGauge(out, "vesperine_http_connections",
             "HTTP connections being served; an upgraded chat socket leaves this count.",
             c.http_connections);
  WriteGauge(out, "vesperine_chat_sockets", "Chat sockets open.", c.chat_sockets);
  WriteCounter(out, "vesperine_prompts_started_total", "Prompts taken from chat sockets.",
               c.prompts_started);
  WriteCounter(out, "vesperine_prompts_answered_total", "Prompts whose answer was recorded.",
               c.prompts_answered);
  constexpr std::string_view kFailed = "vesperine_prompts_failed_total";
  Describe(out, kFailed, "counter", "Prompts that ended without a recorded answer, by cause.");
  // Causes that never occurred are written with 0, so every series exists from the first scrape.
  for (std::size_t i = 0; i < kCauses; ++i)
    fmt::format_to(std::back_inserter(out), "{}{{cause=\"{}\"}} {}\n", kFailed, kCauseNames[i],
                   c.prompts_failed[i].Value());
  WriteHistogram(out, "vesperine_upstream_head_seconds",
                 "From sending a completion request to its answer's status and headers.",
                 c.upstream_head);
  WriteHistogram(out, "vesperine_upstream_first_piece_seconds",
                 "From a streamed answer's headers to its first piece.", c.upstream_first_piece);
  WriteHistogram(out, "vesperine_upstream_piece_seconds",
                 "From one piece of a streamed answer to the next.", c.upstream_piece);
  WriteHistogram(out, "vesperine_db_statement_seconds",
                 "Database statements, from taking a connection to the result.", c.db_statement);
  WriteCounter(out, "vesperine_db_errors_total",
               "Database statements that failed (a missing first row is none).", c.db_errors);
  WriteCounter(out, "vesperine_db_round_trips_total",
               "Exchanges with the database server that waited for its answer.", c.db_round_trips);
  WriteCounter(out, "vesperine_redis_errors_total",
               "Failed commands and connections of the shared-state client.", c.redis_errors);
  for (const Reading& r : readings) {
    Describe(out, r.name, "gauge", r.help);
    // Presence is tested, not the number: a reading of 0 still gets its sample line.
    if (r.value) fmt::format_to(std::back_inserter(out), "{} {}\n", r.name, Number(*r.value));
  }
  return out;
}

}  // namespace metrics
