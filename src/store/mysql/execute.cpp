// Running one prepared statement: parameters bound by type, rows fetched whole (long texts
// are fetched again at their full length rather than cut to the first buffer).
#include <errmsg.h>
#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "metrics/metrics.hpp"
#include "store/mysql/connection.hpp"

namespace store::detail {
namespace {

// Floor keeps the time of day positive before 1970 too. The fraction goes in as whole
// microseconds: 07:08:09.000120 gives second 9 and second_part 120.
MYSQL_TIME ToMysqlTime(model::Time t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> hms{t - day};
  MYSQL_TIME m{};
  m.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  m.month = static_cast<unsigned>(ymd.month());
  m.day = static_cast<unsigned>(ymd.day());
  m.hour = static_cast<unsigned>(hms.hours().count());
  m.minute = static_cast<unsigned>(hms.minutes().count());
  m.second = static_cast<unsigned>(hms.seconds().count());
  m.second_part = static_cast<unsigned long>(hms.subseconds().count());
  m.time_type = MYSQL_TIMESTAMP_DATETIME;
  return m;
}

model::Time FromMysqlTime(const MYSQL_TIME& m) {
  using namespace std::chrono;
  // A month or day of 0 is no calendar date, so it must not reach the sys_days conversion.
  if (m.month == 0 || m.day == 0) return model::Time{};  // the zero date
  sys_days day{year(static_cast<int>(m.year)) / month(m.month) / std::chrono::day(m.day)};
  return model::Time{day} + hours(m.hour) + minutes(m.minute) + seconds(m.second) +
         microseconds(m.second_part);
}

// Storage that the MYSQL_BIND entries point into; one slot per parameter or column.
struct Slots {
  // The vectors get their full size here and must not grow later: the binds hold addresses inside
  // them, which a reallocation would leave dangling. For the same reason a Slots object has to
  // outlive the execute, or the last fetch, that uses it.
  explicit Slots(size_t n)
      : binds(n), ints(n), reals(n), times(n), flags(n), lengths(n), nulls(n) {}
  std::vector<MYSQL_BIND> binds;
  std::vector<long long> ints;
  std::vector<double> reals;
  std::vector<MYSQL_TIME> times;
  // Holds bools as char, because an element of vector<bool> has no address to bind.
  std::vector<char> flags;
  // For a parameter, the length to send; for a column, the fetch writes the value's full length
  // here, even when the buffer was too small.
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
};

void BindParam(Slots& s, size_t i, const Param& p) {
  MYSQL_BIND& b = s.binds[i];
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, int64_t> || std::is_same_v<V, uint64_t>) {
          // The bits are kept and is_unsigned says how to read them: UINT64_MAX is stored as -1
          // and still reaches the server as 18446744073709551615.
          s.ints[i] = static_cast<long long>(v);
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &s.ints[i];
          b.is_unsigned = std::is_same_v<V, uint64_t>;
        } else if constexpr (std::is_same_v<V, double>) {
          s.reals[i] = v;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &s.reals[i];
        } else if constexpr (std::is_same_v<V, bool>) {
          s.flags[i] = v ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_TINY;
          b.buffer = &s.flags[i];
        } else if constexpr (std::is_same_v<V, std::string> ||
                             std::is_same_v<V, std::string_view>) {
          // The text is not copied. The bind points into the Statement's own parameter, which must
          // stay alive and unchanged until the execute returns.
          s.lengths[i] = v.size();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(v.data());  // only read by the client library
          b.buffer_length = v.size();
          b.length = &s.lengths[i];
        } else {
          // What remains is model::Time. A new alternative in Param would land here and fail to
          // compile unless it converts to a time.
          s.times[i] = ToMysqlTime(v);
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &s.times[i];
        }
      },
      p);
}

// Size of the first buffer for a text column. Longer values cost a second copy from the stored
// result, not another round trip.
constexpr size_t kTextBuffer = 512;

// Texts from this length on go to the server ahead of the execute, piece by piece: bound
// whole, the client library would first copy each into one packet of the full size.
constexpr size_t kLongText = size_t{1} << 20;
constexpr size_t kLongTextPiece = size_t{1} << 20;

// A parameter that is not text gives an empty view, which SendLongTexts then skips as too short.
std::string_view TextOf(const Param& p) {
  if (const auto* text = std::get_if<std::string_view>(&p)) return *text;
  if (const auto* text = std::get_if<std::string>(&p)) return *text;
  return {};
}

// Must run after the parameters are bound and before the execute; the server joins the pieces of a
// parameter in the order sent. A text of 2.5 MiB goes as 1, 1 and 0.5 MiB. The server does not
// answer these packets, so they add no round trip.
bool SendLongTexts(MYSQL_STMT* stmt, const std::vector<Param>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string_view text = TextOf(params[i]);
    if (text.size() < kLongText) continue;
    for (size_t at = 0; at < text.size(); at += kLongTextPiece) {
      const size_t n = std::min(kLongTextPiece, text.size() - at);
      if (mysql_stmt_send_long_data(stmt, static_cast<unsigned>(i), text.data() + at, n) != 0)
        return false;
    }
  }
  return true;
}

void BindColumn(Slots& s, std::vector<std::vector<char>>& texts, size_t j, ColumnKind kind) {
  MYSQL_BIND& b = s.binds[j];
  b.is_null = &s.nulls[j];
  b.length = &s.lengths[j];
  switch (kind) {
    case ColumnKind::Int:
    case ColumnKind::UInt:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.ints[j];
      b.is_unsigned = kind == ColumnKind::UInt;
      break;
    case ColumnKind::Text:
      texts[j].resize(kTextBuffer);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = texts[j].data();
      b.buffer_length = texts[j].size();
      break;
    case ColumnKind::Time:
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &s.times[j];
      break;
  }
}

}  // namespace

// Takes the statement from the cache or prepares it, binds and sends the values, then either
// reports the affected rows or reads the whole result. The MYSQL_STMT belongs to the cache, so
// `stmt` is valid only until its entry is erased.
Result<Outcome> Connection::Execute(const Statement& st) {
  if (broken_)
    return std::unexpected(
        DbError{"the connection to the database was lost", false, CR_SERVER_LOST});
  auto prepared = Prepared(st.sql);
  if (!prepared) return std::unexpected(prepared.error());
  MYSQL_STMT* stmt = *prepared;
  // After a failure the statement's state is unknown: forget it.
  auto fail = [&]() -> std::unexpected<DbError> {
    // The error is read before the erase, because erasing closes the statement that holds it.
    DbError e = Failed(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    statements_.erase(st.sql);
    return std::unexpected(std::move(e));
  };

  // The library takes the number of binds from the statement, so too few values would make it read
  // past the array. Nothing has been sent yet, so the statement can stay in the cache.
  if (mysql_stmt_param_count(stmt) != st.params.size()) {
    return std::unexpected(DbError{fmt::format("statement has {} placeholders for {} values",
                                               mysql_stmt_param_count(stmt), st.params.size())});
  }
  Slots params(st.params.size());
  for (size_t i = 0; i < st.params.size(); ++i) BindParam(params, i, st.params[i]);
  if (!st.params.empty() && mysql_stmt_bind_param(stmt, params.binds.data())) return fail();
  if (!SendLongTexts(stmt, st.params)) return fail();
  metrics::DbRoundTrip();
  if (mysql_stmt_execute(stmt) != 0) return fail();

  Outcome out;
  // The caller's column list, not the server's answer, decides whether this is a write or a read.
  if (st.columns.empty()) {
    out.affected = mysql_stmt_affected_rows(stmt);
    out.insert_id = mysql_stmt_insert_id(stmt);
    return out;
  }
  size_t n = st.columns.size();
  // Compared before binding, since the library expects one bind for each column of the result. The
  // result is freed so that the connection can take the next statement.
  if (size_t got = mysql_stmt_field_count(stmt); got != n) {
    mysql_stmt_free_result(stmt);
    return std::unexpected(
        DbError{fmt::format("statement returns {} columns, {} expected", got, n)});
  }
  Slots cols(n);
  std::vector<std::vector<char>> texts(n);
  for (size_t j = 0; j < n; ++j) BindColumn(cols, texts, j, st.columns[j]);
  if (mysql_stmt_bind_result(stmt, cols.binds.data())) return fail();
  // Moves the whole result to the client, which makes the row count below known and lets a long
  // text be fetched a second time.
  if (mysql_stmt_store_result(stmt) != 0) return fail();
  out.rows.reserve(mysql_stmt_num_rows(stmt));
  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    // Only 1 is a failure. A truncated row also returns a nonzero code, but it goes on to the loop
    // below, where long texts are read in full.
    if (rc == 1) return fail();
    Row row(n);
    for (size_t j = 0; j < n; ++j) {
      if (cols.nulls[j]) continue;
      switch (st.columns[j]) {
        case ColumnKind::Int:
          row[j] = static_cast<int64_t>(cols.ints[j]);
          break;
        case ColumnKind::UInt:
          row[j] = static_cast<uint64_t>(cols.ints[j]);
          break;
        case ColumnKind::Time:
          row[j] = FromMysqlTime(cols.times[j]);
          break;
        case ColumnKind::Text: {
          unsigned long len = cols.lengths[j];
          // `len` is the full length, not the number of bytes copied. A text of 512 bytes just
          // fits; one of 2000 has only its first 512 in the buffer, so it is fetched again from
          // offset 0 into a string of 2000.
          if (len <= texts[j].size()) {
            row[j] = std::string(texts[j].data(), len);
            break;
          }
          std::string whole(len, '\0');
          unsigned long got = 0;
          MYSQL_BIND b{};
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = whole.data();
          b.buffer_length = len;
          b.length = &got;
          if (mysql_stmt_fetch_column(stmt, &b, static_cast<unsigned>(j), 0) != 0) {
            mysql_stmt_free_result(stmt);
            return fail();
          }
          row[j] = std::move(whole);
          break;
        }
      }
    }
    out.rows.push_back(std::move(row));
  }
  // For a read, `affected` is the number of rows returned, the same as in Fetched.
  out.affected = out.rows.size();
  mysql_stmt_free_result(stmt);
  return out;
}

}  // namespace store::detail
