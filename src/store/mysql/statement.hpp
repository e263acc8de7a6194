#pragma once
// One prepared statement as the typed layer hands it to a connection, and what comes back.
#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/model/base.hpp"
#include "store/mysql/db_error.hpp"

namespace store::detail {

// How a result column is fetched.
enum class ColumnKind : uint8_t { Int, UInt, Text, Time };

// A record's text is bound in place (std::string_view): the record outlives the statement,
// which runs while its caller waits, and a long text is not copied for it.
using Param =
    std::variant<int64_t, uint64_t, double, std::string, bool, model::Time, std::string_view>;
using Cell = std::variant<std::monostate, int64_t, uint64_t, std::string, model::Time>;
using Row = std::vector<Cell>;

struct Statement {
  std::string sql;
  std::vector<Param> params;
  std::vector<ColumnKind> columns;  // empty: the statement returns no rows
  bool first = false;               // no row is the error "record not found"
  std::source_location caller;
};

struct Outcome {
  std::vector<Row> rows;
  uint64_t affected = 0;
  uint64_t insert_id = 0;
};

// What statements sent to the server as one brought back: the outcome of each one that
// completed, in order, and the error of the one after them when it failed (the rest did not
// run). When the connection broke, what came after `done` may or may not have been done.
struct BatchOutcome {
  BatchOutcome() = default;
  explicit BatchOutcome(DbError e, bool lost_connection = false)
      : error(std::move(e)), lost(lost_connection) {}
  // An exception while it ran: nothing is known of what was done.
  BatchOutcome(std::unexpected<DbError> e) : error(std::move(e.error())), lost(true) {}  // NOLINT

  std::vector<Outcome> done;
  std::optional<DbError> error;
  bool lost = false;
};

}  // namespace store::detail
