#pragma once
// Every metric the server keeps, and their text for a scrape.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "metrics/instruments.hpp"
#include "metrics/metrics.hpp"

namespace metrics {

struct Catalogue {
  Gauge http_connections;
  Gauge chat_sockets;
  Counter prompts_started;
  Counter prompts_answered;
  std::array<Counter, kCauses> prompts_failed;
  Histogram upstream_head{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};
  Histogram upstream_first_piece{0.01, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
  Histogram upstream_piece{0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  Histogram db_statement{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                         0.1,    0.25,  0.5,    1,     2.5,  5};
  Counter db_errors;
  Counter db_round_trips;
  Counter redis_errors;
};

// The one the hooks update.
Catalogue& Process();

// The label value of a cause.
std::string_view CauseName(Cause cause);

// A value read when a scrape asks, rather than kept up to date; without a value (it could
// not be read) only its description is written.
struct Reading {
  std::string_view name;
  std::string_view help;
  std::optional<double> value;
};

// The Prometheus text exposition format, version 0.0.4.
std::string RenderText(const Catalogue& catalogue, std::span<const Reading> readings = {});

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace metrics
