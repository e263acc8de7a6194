// Several statements in one round trip: the text protocol's multi-statement query, with
// every value written in as a literal. The values are escaped by the client library for
// this connection's character set and mode, never by hand.
#include <errmsg.h>
#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "metrics/metrics.hpp"
#include "store/mysql/connection.hpp"

namespace store::detail {
namespace {

// Well below the server's smallest usual max_allowed_packet: a batch that holds a long
// prompt or answer goes statement by statement, each long text sent in pieces.
constexpr size_t kBatchText = size_t{1} << 20;

// The match is exact: "commit" in lower case would count as an ordinary statement. RunOneByOne
// sends these three as plain text through Query, not as prepared statements.
bool IsControl(const std::string& sql) {
  return sql == "START TRANSACTION" || sql == "COMMIT" || sql == "ROLLBACK";
}

// Splits the time at midnight with floor rather than truncation, so a time before 1970 keeps a
// positive time of day: one hour before the epoch is day -1 plus 23 hours, written '1969-12-31
// 23:00:00.000000'.
void AppendTime(std::string& out, model::Time t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{floor<microseconds>(t - day)};
  fmt::format_to(std::back_inserter(out), "'{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}'",
                 static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                 hms.seconds().count(), hms.subseconds().count());
}

template <class N>
N Number(std::string_view text) {
  // from_chars leaves n untouched when it finds no number or one that does not fit, so the result
  // is then 0. It reads decimal: "08" gives 8.
  N n{};
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// "YYYY-MM-DD HH:MM:SS[.ffffff]" as the server writes a DATETIME; the zero date is no time.
model::Time ParseTime(std::string_view text) {
  using namespace std::chrono;
  if (text.size() < 19) return model::Time{};
  const int y = Number<int>(text.substr(0, 4));
  const unsigned mo = Number<unsigned>(text.substr(5, 2));
  const unsigned d = Number<unsigned>(text.substr(8, 2));
  if (mo == 0 || d == 0) return model::Time{};
  model::Time t = sys_days{year(y) / month(mo) / day(d)} + hours(Number<int>(text.substr(11, 2))) +
                  minutes(Number<int>(text.substr(14, 2))) +
                  seconds(Number<int>(text.substr(17, 2)));
  // The size test ensures at least one digit after the dot. Padding to six digits makes the
  // fraction count as microseconds: ".5" becomes "500000", half a second, where a bare 5 would
  // mean five microseconds.
  if (text.size() > 20 && text[19] == '.') {
    std::string digits(text.substr(20, 6));
    digits.resize(6, '0');
    t += microseconds(Number<int64_t>(digits));
  }
  return t;
}

Cell TextCell(std::string_view text, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Int:
      return Number<int64_t>(text);
    case ColumnKind::UInt:
      return Number<uint64_t>(text);
    case ColumnKind::Text:
      return std::string(text);
    case ColumnKind::Time:
      return ParseTime(text);
  }
  return std::monostate{};
}

}  // namespace

// Copies each statement and replaces its placeholders in order. `quote` holds the quote character
// now open, so a ? inside a string or quoted name stays as text: in a='?' AND b=? only the second
// takes a value. A doubled quote closes and reopens at once, which keeps the state right.
Result<std::string> Connection::Rendered(const std::vector<Statement>& batch) {
  std::string text;
  for (const Statement& st : batch) {
    if (!text.empty()) text += ';';
    size_t next = 0;
    char quote = 0;
    for (char c : st.sql) {
      if (quote) {
        if (c == quote) quote = 0;
        text += c;
        continue;
      }
      if (c == '\'' || c == '"' || c == '`') {
        quote = c;
        text += c;
        continue;
      }
      if (c != '?') {
        text += c;
        continue;
      }
      if (next == st.params.size())
        return std::unexpected(DbError{"statement has more placeholders than values"});
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>) {
              const size_t at = text.size();
              // Room for the worst case, each byte escaped to two, plus both quotes and the zero
              // byte the library adds. For a'b the text grows by 9, the library writes 4
              // characters, and the cut before the closing quote leaves 6 in all.
              text.resize(at + 2 * v.size() + 3);
              text[at] = '\'';
              const unsigned long n =
                  mysql_real_escape_string(mysql_.get(), text.data() + at + 1, v.data(), v.size());
              text.resize(at + 1 + n);
              text += '\'';
            } else if constexpr (std::is_same_v<V, bool>) {
              text += v ? '1' : '0';
            } else if constexpr (std::is_same_v<V, model::Time>) {
              AppendTime(text, v);
            } else {
              fmt::format_to(std::back_inserter(text), "{}", v);
            }
          },
          st.params[next++]);
    }
    if (next != st.params.size())
      return std::unexpected(DbError{"statement has fewer placeholders than values"});
    if (text.size() > kBatchText) return std::string();  // too long: see RunOneByOne
  }
  return text;
}

Result<Outcome> Connection::Fetched(const Statement& st) {
  MYSQL* m = mysql_.get();
  Outcome out;
  ResultPtr result(mysql_store_result(m));
  if (!result) {
    // A null result comes both from a statement that returns no rows and from a failure. The field
    // count tells them apart: above 0, rows were due and could not be read.
    if (mysql_field_count(m) != 0) return std::unexpected(Failed(mysql_errno(m), mysql_error(m)));
    out.affected = mysql_affected_rows(m);
    out.insert_id = mysql_insert_id(m);
    return out;
  }
  const unsigned fields = mysql_num_fields(result.get());
  if (fields != st.columns.size())
    return std::unexpected(DbError{
        fmt::format("statement returns {} columns, {} expected", fields, st.columns.size())});
  out.rows.reserve(mysql_num_rows(result.get()));
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    Row cells(fields);
    for (unsigned j = 0; j < fields; ++j) {
      // A null pointer is SQL NULL and leaves the cell at its default. An empty text has a valid
      // pointer and length 0.
      if (row[j] == nullptr) continue;
      cells[j] = TextCell(std::string_view(row[j], lengths[j]), st.columns[j]);
    }
    out.rows.push_back(std::move(cells));
  }
  out.affected = out.rows.size();
  return out;
}

BatchOutcome Connection::RunBatch(const std::vector<Statement>& batch) {
  if (broken_)
    return BatchOutcome(DbError{"the connection to the database was lost", false, CR_SERVER_LOST});
  BatchOutcome out;
  auto text = Rendered(batch);
  if (!text) return BatchOutcome(std::move(text.error()));
  // Empty text means the batch was too long or held no statement. In the second case the loop in
  // RunOneByOne does nothing and the outcome is empty.
  if (text->empty()) return RunOneByOne(batch);

  MYSQL* m = mysql_.get();
  metrics::DbRoundTrip();
  if (mysql_real_query(m, text->data(), text->size()) != 0) {
    out.error = Failed(mysql_errno(m), mysql_error(m));
  } else {
    // `done` stays a prefix of `batch`: entry i answers statement i, so after a failure
    // done.size() is the index of the statement that failed. The rollback test below relies on
    // this.
    for (size_t i = 0; i < batch.size(); ++i) {
      auto done = Fetched(batch[i]);
      if (!done) {
        out.error = std::move(done.error());
        break;
      }
      out.done.push_back(std::move(*done));
      if (i + 1 == batch.size()) break;
      // 0 means another result is ready, above 0 that the next statement failed, and -1 that no
      // result is left.
      if (const int more = mysql_next_result(m); more != 0) {
        out.error = more > 0 ? Failed(mysql_errno(m), mysql_error(m))
                             : DbError{"the batch ended before its last statement"};
        break;
      }
    }
    // Whatever is left unread would keep the connection out of step.
    while (!broken_ && mysql_more_results(m) && mysql_next_result(m) == 0)
      ResultPtr dropped(mysql_store_result(m));
  }
  if (out.error) {
    out.lost = broken_;
    bool open = false;
    // Replays the finished statements to learn whether a transaction is open. With START
    // TRANSACTION and one insert done and a second insert failed, `open` is true and ROLLBACK is
    // sent.
    for (size_t i = 0; i < out.done.size(); ++i) {
      if (batch[i].sql == "START TRANSACTION") open = true;
      if (batch[i].sql == "COMMIT") open = false;
    }
    // A failed statement inside the transaction leaves it open on the server.
    if (!broken_ &&
        (open || (out.done.size() < batch.size() && batch[out.done.size()].sql == "COMMIT")))
      (void)Query("ROLLBACK");
  }
  return out;
}

BatchOutcome Connection::RunOneByOne(const std::vector<Statement>& batch) {
  BatchOutcome out;
  bool open = false;
  for (const Statement& st : batch) {
    Result<Outcome> done = Outcome{};
    if (!IsControl(st.sql)) {
      done = Execute(st);
    } else if (auto r = Query(st.sql); !r) {
      done = std::unexpected(std::move(r.error()));
    }
    if (!done) {
      out.error = std::move(done.error());
      break;
    }
    // Changed only after success, so a failed COMMIT leaves `open` true and leads to the rollback
    // below.
    if (st.sql == "START TRANSACTION") open = true;
    if (st.sql == "COMMIT") open = false;
    out.done.push_back(std::move(*done));
  }
  if (out.error) {
    out.lost = broken_;
    if (open && !broken_) (void)Query("ROLLBACK");
  }
  return out;
}

}  // namespace store::detail
