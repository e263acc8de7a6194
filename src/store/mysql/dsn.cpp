/*
 * Turns a DSN text into a Dsn, or into an error text that says what is wrong. ParseDsn cuts the
 * text from the outside in: the last slash, then the credentials, then the network and address,
 * and last the database name and parameters. ParseAddress and ParseParams write into the same Dsn,
 * and whatever the text leaves out keeps the default set in the struct. The first error ends the
 * parse, so a half-filled Dsn is never returned.
 */
#include "store/mysql/dsn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

namespace store {
namespace {

// The bare unexpected converts to whichever expected type the caller returns. Errors made here
// already carry the prefix, so callers pass them on unchanged rather than wrap them again.
std::unexpected<std::string> Invalid(std::string_view why) {
  return std::unexpected(fmt::format("invalid DSN: {}", why));
}

// Percent-decoding; '+' is a blank in parameter values only.
std::expected<std::string, std::string> Unescape(std::string_view s, bool plus_is_space) {
  // This checks that each '%' is followed by two hex digits, so the decode below has only valid
  // input.
  auto encoded = boost::urls::make_pct_string_view(s);
  if (!encoded) return Invalid(fmt::format("bad escape in \"{}\"", s));
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plus_is_space;
  return encoded->decode(opts);
}

// Only these exact spellings count: "yes", "on" and "tRUE" are errors.
std::expected<bool, std::string> ParseBool(std::string_view key, std::string_view v) {
  static constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> no{"0", "f", "F", "false", "FALSE", "False"};
  if (std::ranges::find(yes, v) != yes.end()) return true;
  if (std::ranges::find(no, v) != no.end()) return false;
  return Invalid(fmt::format("{}: \"{}\" is not a boolean", key, v));
}

// An empty network name means TCP. tcp4 and tcp6 are accepted, but the address family is not
// recorded in the Dsn.
std::expected<void, std::string> ParseAddress(Dsn& dsn, std::string_view net, std::string_view addr,
                                              bool has_addr) {
  if (net == "unix") {
    dsn.unix_socket = true;
    // A plain "unix" gets the default path, while "unix()" has an address that is empty and is
    // refused.
    dsn.socket = has_addr ? std::string(addr) : "/tmp/mysql.sock";
    if (dsn.socket.empty()) return Invalid("empty socket path");
    return {};
  }
  if (!net.empty() && net != "tcp" && net != "tcp4" && net != "tcp6")
    return Invalid(fmt::format("unsupported network \"{}\"", net));
  // Both "tcp" and "tcp()" keep the default host and port.
  if (!has_addr || addr.empty()) return {};
  std::string_view host = addr;
  std::string_view port;
  bool has_port = false;
  if (addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) return Invalid("missing ']' in address");
    // For "[::1]:3307" the bracket closes at index 4, so the host is the three characters "::1"
    // and the rest is ":3307".
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Invalid(fmt::format("bad address \"{}\"", addr));
      port = rest.substr(1);
      has_port = true;
    }
  } else if (auto colon = addr.rfind(':'); colon != std::string_view::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    has_port = true;
    // An unbracketed "::1" splits at its last colon into host ":" and port "1"; the colon left in
    // the host gives it away.
    if (host.find(':') != std::string_view::npos)
      return Invalid(fmt::format("IPv6 address \"{}\" needs brackets", addr));
  }
  if (host.empty()) return Invalid(fmt::format("missing host in \"{}\"", addr));
  dsn.host = std::string(host);
  if (has_port) {
    unsigned p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // from_chars stops at the first character that is not a digit, so the end check is what
    // refuses "33x6". A colon with nothing after it is an error, not a request for the default
    // port.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p == 0 ||
        p > 65535)
      return Invalid(fmt::format("bad port in \"{}\"", addr));
    dsn.port = p;
  }
  return {};
}

std::expected<void, std::string> ParseParams(Dsn& dsn, std::string_view query) {
  // Boost 1.81's parse_query measures its argument with strlen, so it reads past a view
  // that is not NUL-terminated: it gets a terminated copy, and a NUL inside is refused
  // rather than cut at.
  if (query.find('\0') != std::string_view::npos) return Invalid("NUL in the parameters");
  // The parsed parameters are views into this string, so it has to outlive the loop.
  const std::string terminated(query);
  auto params = boost::urls::parse_query(terminated);
  if (!params)
    return Invalid(fmt::format("bad parameters \"{}\": {}", query, params.error().message()));
  for (auto param : *params) {
    // A doubled '&' yields an entry with neither key nor value, which is skipped.
    if (param.key.empty() && !param.has_value) continue;
    // Keys are compared as written, without decoding; only values are unescaped.
    const std::string_view key = param.key;
    if (!param.has_value) return Invalid(fmt::format("parameter \"{}\" has no value", key));
    auto value = Unescape(param.value, true);
    if (!value) return std::unexpected(value.error());
    const std::string& v = *value;
    if (key == "charset") {
      // A list means "the first the server knows"; the first is what we ask for.
      std::string first = v.substr(0, v.find(','));
      // "utf8mb4,utf8" leaves "utf8mb4" to check. The cast matters because isalnum is undefined
      // for negative char values.
      bool ok = !first.empty() && std::ranges::all_of(first, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
      });
      if (!ok) return Invalid(fmt::format("bad charset \"{}\"", v));
      dsn.charset = first;
    } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
      auto d = ParseDuration(v);
      // ParseDuration's errors have no DSN prefix, so it is added here with the key: "timeout=5"
      // reports a missing unit for timeout.
      if (!d) return Invalid(fmt::format("{}: {}", key, d.error()));
      (key == "timeout"       ? dsn.timeout
       : key == "readTimeout" ? dsn.read_timeout
                              : dsn.write_timeout) = *d;
    } else if (key == "loc") {
      if (v.empty()) return Invalid("loc: empty location");
      dsn.loc = v;
    } else if (key == "parseTime") {
      auto b = ParseBool(key, v);
      if (!b) return std::unexpected(b.error());
      dsn.parse_time = *b;
    } else if (key == "allowNativePasswords") {
      // The value must be a valid boolean, but it is then dropped and changes nothing in the Dsn.
      if (auto b = ParseBool(key, v); !b) return std::unexpected(b.error());
    } else {
      return Invalid(fmt::format("unsupported parameter \"{}\"", key));
    }
  }
  return {};
}

}  // namespace

// Adds up number and unit pairs: "1m30s" gives 1 * 60e9 + 30 * 1e9 = 90e9 ns. Only a bare "0" may
// go without a unit, and a sign is refused because each pair must start with a digit or a dot.
std::expected<std::chrono::nanoseconds, std::string> ParseDuration(std::string_view text) {
  using namespace std::chrono;
  if (text == "0") return nanoseconds(0);
  if (text.empty()) return std::unexpected(fmt::format("invalid duration \"{}\"", text));
  static constexpr std::array<std::pair<std::string_view, double>, 8> units{{{"ns", 1.0},
                                                                             {"us", 1e3},
                                                                             {"\xC2\xB5s", 1e3},
                                                                             {"\xCE\xBCs", 1e3},
                                                                             {"ms", 1e6},
                                                                             {"s", 1e9},
                                                                             {"m", 60e9},
                                                                             {"h", 3600e9}}};
  double total = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '.'))
      ++n;
    if (n == 0) return std::unexpected(fmt::format("invalid duration \"{}\"", text));
    double number = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, number);
    // The run of digits and dots must be one whole number: "1.2.3s" parses only up to "1.2" and is
    // refused.
    if (ec != std::errc() || end != rest.data() + n)
      return std::unexpected(fmt::format("invalid duration \"{}\"", text));
    rest.remove_prefix(n);
    size_t u = 0;
    // The unit runs up to the next digit or dot, so a blank between pairs becomes part of the unit
    // and makes it unknown.
    while (u < rest.size() && !std::isdigit(static_cast<unsigned char>(rest[u])) && rest[u] != '.')
      ++u;
    if (u == 0) return std::unexpected(fmt::format("missing unit in duration \"{}\"", text));
    auto unit =
        std::ranges::find(units, rest.substr(0, u), &std::pair<std::string_view, double>::first);
    if (unit == units.end())
      return std::unexpected(
          fmt::format("unknown unit \"{}\" in duration \"{}\"", rest.substr(0, u), text));
    total += number * unit->second;
    rest.remove_prefix(u);
  }
  // The largest int64_t is about 9.22e18, so this limit, some 291 years, keeps the rounding below
  // from overflowing.
  if (!std::isfinite(total) || total > 9.2e18)
    return std::unexpected(fmt::format("invalid duration \"{}\"", text));
  return nanoseconds(static_cast<int64_t>(std::llround(total)));
}

std::expected<Dsn, std::string> ParseDsn(std::string_view text) {
  // The last '/' starts the database name: passwords and socket paths may hold '/' too.
  auto slash = text.rfind('/');
  if (slash == std::string_view::npos)
    return Invalid("missing the slash separating the database name");
  std::string_view head = text.substr(0, slash);
  std::string_view tail = text.substr(slash + 1);

  Dsn dsn;
  std::string_view target = head;
  // The last '@' ends the credentials and the first ':' ends the user, so "app:a:b@c@tcp(db)"
  // gives user "app" and password "a:b@c". Both are taken literally, without percent-decoding.
  if (auto at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = head.substr(0, at);
    target = head.substr(at + 1);
    auto colon = cred.find(':');
    dsn.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) dsn.password = std::string(cred.substr(colon + 1));
  }

  std::string_view net = target;
  std::string_view addr;
  bool has_addr = false;
  if (auto open = target.find('('); open != std::string_view::npos) {
    if (target.back() != ')') {
      // In "tcp(db)/shop?loc=Europe/Paris" the last slash sits in the value, so target is
      // "tcp(db)/shop?loc=Europe". A ')' that is present but not at the end therefore points to an
      // unescaped slash.
      if (tail.find(')') != std::string_view::npos || target.find(')') != std::string_view::npos)
        return Invalid("did you forget to escape a '/' in a parameter value?");
      return Invalid("network address not terminated (missing closing parenthesis)");
    }
    net = target.substr(0, open);
    // The 2 stands for both parentheses: "tcp(db:3307)" has 12 characters and '(' at 3, which
    // leaves the 7 of "db:3307".
    addr = target.substr(open + 1, target.size() - open - 2);
    has_addr = true;
  } else if (target.find(')') != std::string_view::npos) {
    return Invalid(fmt::format("bad network part \"{}\"", target));
  }
  if (auto r = ParseAddress(dsn, net, addr, has_addr); !r) return std::unexpected(r.error());

  std::string_view name = tail.substr(0, tail.find('?'));
  // A '/' in the database name has to be written %2F, as the split above has already happened. A
  // '+' stays a plus.
  auto db = Unescape(name, false);
  if (!db) return std::unexpected(db.error());
  dsn.database = std::move(*db);
  if (auto q = tail.find('?'); q != std::string_view::npos) {
    if (auto r = ParseParams(dsn, tail.substr(q + 1)); !r) return std::unexpected(r.error());
  }
  return dsn;
}

}  // namespace store
