/*
 * Cuts a request target into its path and query and percent-decodes the pieces on demand.
 * SplitTarget copies nothing, so its result lives only as long as the target's text; DecodePath
 * and QueryValue return strings of their own.
 */
#include "http/url.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>

namespace http {
namespace {

std::optional<std::string> Decode(std::string_view s, bool plus_as_blank) {
  auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_as_blank;
  return pct->decode(opts);
}

}  // namespace

TargetParts SplitTarget(std::string_view target) {
  if (!target.starts_with('/')) {
    // Absolute form: drop "scheme://authority".
    auto scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos) {
      auto path_start = target.find_first_of("/?", scheme_end + 3);
      target =
          path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
    }
  }
  // The fragment goes first, so a '?' behind the '#' does not start a query.
  auto hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> DecodePath(std::string_view encoded) { return Decode(encoded, false); }

// Split by hand: Boost.URL's query grammar refuses the whole query for one raw '|', '{'
// or bad escape, which browsers and scripts do send; only the decoding is the library's.
std::optional<std::string> QueryValue(std::string_view raw_query, std::string_view name) {
  while (!raw_query.empty()) {
    auto amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    auto key = Decode(raw_key, true);
    if (!key || *key != name) continue;
    auto value = Decode(raw_value, true);
    // A match with a malformed value is passed over: "a=%zz&a=1" gives "1" for a. A bare "a" gives
    // an empty string, not nullopt.
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace http
