/*
 * Decides from the Transfer-Encoding fields of a request header whether its body has one agreed
 * end.
 */
#include "http/detail/framing.hpp"

#include <boost/beast/core/string.hpp>
#include <iterator>
#include <string_view>

namespace http::detail {

namespace bhttp = boost::beast::http;

bool FramingIsExact(const bhttp::request_header<>& request) {
  auto [first, last] = request.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return true;
  // Two fields amount to a list of codings, even if both say "chunked".
  if (std::next(first) != last) return false;
  if (request.version() < 11 || request.count(bhttp::field::content_length) > 0) return false;
  std::string_view coding = first->value();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!coding.empty() && blank(coding.front())) coding.remove_prefix(1);
  while (!coding.empty() && blank(coding.back())) coding.remove_suffix(1);
  // Compared as a whole, so "Chunked" passes and "gzip, chunked" does not.
  return boost::beast::iequals(coding, "chunked");
}

}  // namespace http::detail
