/*
 * Appends the whole head of an answer to the caller's string in one pass: status line, the
 * answer's own fields, then the fields the engine owns, with numbers and values written straight
 * into it through two small helpers.
 */
#include "http/detail/response_head.hpp"

#include <charconv>

#include "http/detail/date.hpp"
#include "http/server_name.hpp"

namespace http::detail {
namespace {

void AppendNumber(std::string& out, std::size_t n) {
  char buf[24];
  // A 64-bit size has at most 20 digits, so 24 characters hold any value.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void AppendValue(std::string& out, std::string_view value) {
  // The search begins here, so the line ends already in `out` stay. A value "a\r\nb" becomes "a",
  // two blanks, "b".
  const auto start = out.size();
  out.append(value);
  // Values rarely hold a line break: the whole value is appended, then searched.
  for (auto i = out.find_first_of("\r\n", start); i != std::string::npos;
       i = out.find_first_of("\r\n", i + 1))
    out[i] = ' ';
}

}  // namespace

void AppendResponseHead(std::string& out, const bhttp::response<bhttp::string_body>& res,
                        std::size_t content_length, bool keep_alive) {
  out.append(res.version() >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  AppendNumber(out, res.result_int());
  std::string_view reason = bhttp::obsolete_reason(res.result());
  if (res.result() != bhttp::status::unknown) out.append(" ").append(reason);
  out.append("\r\n");
  for (const auto& field : res) {
    auto name = field.name();
    // A Content-Length set by a handler would otherwise go out beside the one below, and the two
    // could disagree. Transfer-Encoding is dropped for good, as the body is delimited by its
    // length.
    if (name == bhttp::field::content_length || name == bhttp::field::date ||
        name == bhttp::field::connection || name == bhttp::field::transfer_encoding ||
        name == bhttp::field::server)
      continue;  // the engine's own
    out.append(field.name_string()).append(": ");
    AppendValue(out, field.value());
    out.append("\r\n");
  }
  out.append("Server: ").append(kServerName).append("\r\n");
  out.append("Date: ").append(CurrentHttpDate()).append("\r\n");
  out.append("Content-Length: ");
  AppendNumber(out, content_length);
  out.append("\r\n");
  if (!keep_alive) out.append("Connection: close\r\n");
  out.append("\r\n");
}

}  // namespace http::detail
