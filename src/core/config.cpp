/*
 * Turns the TOML configuration file into an AppConfig and back. LoadConfig is the entry: with no
 * file it writes a default one through SaveConfig and EncodeConfig, otherwise the text goes
 * through DecodeConfig. Plain records are read and written by walking their Boost.Describe
 * members, so a described field needs no code of its own here, while the optional tables have
 * readers that also check ranges. Errors travel as text in std::expected, and the first one ends
 * the decoding.
 */
#include "core/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <boost/beast/core/string.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <utility>

#include "http/trusted_proxies.hpp"
#include "logger/logger.hpp"
#include "redis/options.hpp"
#include "text/escape.hpp"
#include "utils/string.hpp"

namespace core {
namespace {

// Tells tables from plain values at compile time: a field whose type is described with
// Boost.Describe becomes a TOML table, any other a single key.
template <class T>
constexpr bool is_record = boost::describe::has_describe_members<T>::value;

// `Path` of AppConfig is the one field that is never stored.
template <class T>
bool IsStored(std::string_view name) {
  // Asked by both the writer and the reader, so a "Path" key at the top of a file is ignored.
  // Session has a Path of its own, which is stored; hence the check on the record's type.
  return !(std::is_same_v<T, types::AppConfig> && name == "Path");
}

// The system's error text in the lower-case form of Go's error strings.
std::string SysError(std::string_view op, const std::string& path, int err) {
  // Takes the error number as an argument because errno may change before the text is made. ENOENT
  // on open of a.toml gives "open a.toml: no such file or directory".
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return fmt::format("{} {}: {}", op, path, text);
}

// ---- writing ----

// A TOML basic string: the format's escapes, other control characters as \uXXXX.
std::string BasicString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Unsigned, because a plain char above 0x7f may be negative and would not format as a
    // two-digit byte value.
    auto c = static_cast<unsigned char>(ch);
    text::AppendAscii(out, c, text::kJsonEscapes,
                      [](std::string& o, unsigned char b) { o += fmt::format("\\u{:04x}", b); });
  }
  out += '"';
  return out;
}

// One overload for each type a described plain field may have. A field of a further type needs an
// overload here and one of Read below, or the member walks do not compile.
std::string Value(const std::string& v) { return BasicString(v); }
std::string Value(int64_t v) { return std::to_string(v); }
std::string Value(bool v) { return v ? "true" : "false"; }

// Lines "key = value" for the plain fields of a record.
template <class T>
void WriteScalars(std::string& out, const T& rec, std::string_view indent) {
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto D) {
        using F = std::remove_cvref_t<decltype(rec.*D.pointer)>;
        // Has to be decided at compile time: Value has no overload for a record, so an ordinary if
        // would not compile. Records are passed over here and written by EncodeConfig.
        if constexpr (!is_record<F>) {
          if (!IsStored<T>(D.name)) return;
          out += fmt::format("{}{} = {}\n", indent, D.name, Value(rec.*D.pointer));
        }
      });
}

// ---- reading ----

// The node of the key that matches `name`: exact first, else the first key equal
// without regard to case.
const toml::node* FindKey(const toml::table& table, std::string_view name) {
  // An exact match wins wherever it stands in the table. Otherwise keys are tried in the table's
  // sorted order, in which capitals come first: for "Listen", a file with both "listen" and
  // "LISTEN" yields "LISTEN".
  if (const toml::node* n = table.get(name)) return n;
  for (auto&& [key, node] : table) {
    if (boost::beast::iequals(key.str(), name)) return &node;
  }
  return nullptr;
}

// The type words used in TypeError's messages; they serve no other purpose.
std::string_view TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "bool";
    case toml::node_type::date:
      return "local date";
    case toml::node_type::time:
      return "local time";
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "none";
  }
}

std::string TypeError(const toml::node& n, std::string_view key, std::string_view want) {
  // The line is where the offending value begins, and key is the full dotted name, so the message
  // points at the place in the file even for a nested table.
  return fmt::format(
      "toml: line {} (last key \"{}\"): incompatible types: TOML value has type {}; destination "
      "has type {}",
      n.source().begin.line, key, TypeName(n), want);
}

// The three Read overloads are chosen by the type of the destination. Each takes exactly its own
// TOML type without conversion and leaves out unchanged on a mismatch.
std::expected<void, std::string> Read(const toml::node& n, std::string_view key, std::string& out) {
  const auto* v = n.as_string();
  if (v == nullptr) return std::unexpected(TypeError(n, key, "string"));
  out = v->get();
  return {};
}

std::expected<void, std::string> Read(const toml::node& n, std::string_view key, int64_t& out) {
  // A float is refused even when it is whole: 3 is read, 3.0 is a type error.
  const auto* v = n.as_integer();
  if (v == nullptr) return std::unexpected(TypeError(n, key, "integer"));
  out = v->get();
  return {};
}

std::expected<void, std::string> Read(const toml::node& n, std::string_view key, bool& out) {
  const auto* v = n.as_boolean();
  if (v == nullptr) return std::unexpected(TypeError(n, key, "bool"));
  out = v->get();
  return {};
}

template <class T>
std::expected<void, std::string> ReadRecord(const toml::table& table, std::string_view prefix,
                                            T& rec) {
  // Fills rec field by field from the table. The walk goes over the record's fields and not over
  // the file's keys, so a key that matches no field is silently ignored, and a field without a key
  // keeps the value it came with.
  std::expected<void, std::string> result;
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
      [&](auto D) {
        // mp_for_each cannot be left early, so after an error the remaining fields are skipped
        // here and the first error is the one returned.
        if (!result || !IsStored<T>(D.name)) return;
        const toml::node* n = FindKey(table, D.name);
        if (n == nullptr) return;  // absent: the zero value stays
        // The dotted name is only for messages: prefix "Session" and field "MaxAge" give
        // "Session.MaxAge", while a top-level field has its bare name.
        std::string key =
            prefix.empty() ? std::string(D.name) : fmt::format("{}.{}", prefix, D.name);
        using F = std::remove_cvref_t<decltype(rec.*D.pointer)>;
        if constexpr (is_record<F>) {
          const toml::table* sub = n->as_table();
          if (sub == nullptr) {
            result = std::unexpected(TypeError(*n, key, "table"));
            return;
          }
          // A nested record is read the same way, with the key so far as its prefix.
          result = ReadRecord(*sub, key, rec.*D.pointer);
        } else {
          result = Read(*n, key, rec.*D.pointer);
        }
      });
  return result;
}

// ---- the optional [Http] table ----

std::expected<double, std::string> ReadSeconds(const toml::node& n, std::string_view key) {
  double seconds = 0;
  // Whole numbers are accepted beside floats, so both 30 and 0.5 are valid.
  if (const auto* i = n.as_integer()) {
    seconds = static_cast<double>(i->get());
  } else if (const auto* f = n.as_floating_point()) {
    seconds = f->get();
  } else {
    return std::unexpected(TypeError(n, key, "float64"));
  }
  // Beyond a year a deadline means none; such values only overflow the clock.
  if (!(seconds > 0 && seconds <= 366 * 86400.0))
    return std::unexpected(
        fmt::format("toml: line {} (last key \"{}\"): must be a positive "
                    "number of seconds up to a year",
                    n.source().begin.line, key));
  return seconds;
}

// Read by hand rather than by ReadRecord, since this table holds floats and lists, for which Read
// has no overload. A missing table or key leaves the default in out. On an error out may be partly
// filled; DecodeConfig then discards the whole record.
std::expected<void, std::string> ReadHttpTable(const toml::table& root, types::HttpConfig& out) {
  const toml::node* node = FindKey(root, "Http");
  if (node == nullptr) return {};
  const toml::table* table = node->as_table();
  if (table == nullptr) return std::unexpected(TypeError(*node, "Http", "table"));
  // Pairs each key with a pointer into out, so that one loop body reads and checks them all.
  for (auto [name, field] :
       {std::pair{"ReadTimeout", &out.ReadTimeout}, std::pair{"IdleTimeout", &out.IdleTimeout}}) {
    if (const toml::node* n = FindKey(*table, name)) {
      auto seconds = ReadSeconds(*n, fmt::format("Http.{}", name));
      if (!seconds) return std::unexpected(seconds.error());
      *field = *seconds;
    }
  }
  for (auto [name, field] : {std::pair{"MaxConnections", &out.MaxConnections},
                             std::pair{"MaxConnectionsPerClient", &out.MaxConnectionsPerClient},
                             std::pair{"MaxSockets", &out.MaxSockets}}) {
    if (const toml::node* n = FindKey(*table, name)) {
      const std::string key = fmt::format("Http.{}", name);
      if (auto r = Read(*n, key, *field); !r) return r;
      // These counts are later cast to std::size_t for the engine's limits, where -1 would turn
      // into the largest possible number. Zero passes.
      if (*field < 0)
        return std::unexpected(fmt::format("toml: line {} (last key \"{}\"): must not be negative",
                                           n->source().begin.line, key));
    }
  }
  if (const toml::node* n = FindKey(*table, "Threads")) {
    if (auto r = Read(*n, "Http.Threads", out.Threads); !r) return r;
    // Checked here because AppServer::Init casts the number to unsigned. It passes on only values
    // above 0, so 0 means the engine's own choice.
    if (out.Threads < 0 || out.Threads > 1024)
      return std::unexpected(
          fmt::format("toml: line {} (last key \"Http.Threads\"): must be from 0 to 1024",
                      n->source().begin.line));
  }
  if (const toml::node* n = FindKey(*table, "AllowedOrigins")) {
    const toml::array* list = n->as_array();
    if (list == nullptr) return std::unexpected(TypeError(*n, "Http.AllowedOrigins", "[]string"));
    // A list in the file replaces the default one instead of adding to it; an empty list therefore
    // clears it.
    out.AllowedOrigins.clear();
    for (const toml::node& item : *list) {
      // Each item goes through the string overload of Read, so a single item of another type
      // refuses the whole list, with that item's line in the message.
      std::string origin;
      if (auto r = Read(item, "Http.AllowedOrigins", origin); !r) return r;
      out.AllowedOrigins.push_back(std::move(origin));
    }
  }
  if (const toml::node* n = FindKey(*table, "TrustedProxies")) {
    const toml::array* list = n->as_array();
    if (list == nullptr) return std::unexpected(TypeError(*n, "Http.TrustedProxies", "[]string"));
    out.TrustedProxies.clear();
    for (const toml::node& item : *list) {
      std::string entry;
      if (auto r = Read(item, "Http.TrustedProxies", entry); !r) return r;
      out.TrustedProxies.push_back(std::move(entry));
    }
    // Parsed only to find a bad entry while the file's line is still known. The result is dropped,
    // and AppServer::Init parses the same strings again for the engine.
    if (auto parsed = http::TrustedProxies::Parse(out.TrustedProxies); !parsed)
      return std::unexpected(fmt::format("toml: line {} (last key \"Http.TrustedProxies\"): {}",
                                         n->source().begin.line, parsed.error()));
  }
  return {};
}

// The optional [Chat] table.
std::expected<void, std::string> ReadChatOptions(const toml::table& table,
                                                 types::ChatOptions& options) {
  const toml::node* n = FindKey(table, "Chat");
  if (n == nullptr) return {};
  const toml::table* sub = n->as_table();
  if (sub == nullptr) return std::unexpected(TypeError(*n, "Chat", "table"));
  if (auto r = ReadRecord(*sub, "Chat", options); !r) return r;
  // The defaults of this and the two limits below must stay at 1 or more. Then a value under 1 can
  // only have come from the file, and FindKey finds its key for the line number; with the key
  // absent it would return null.
  if (options.ContextCacheSize < 1)
    return std::unexpected(fmt::format(
        "toml: line {} (last key \"Chat.ContextCacheSize\"): must be at least 1, not {}",
        FindKey(*sub, "ContextCacheSize")->source().begin.line, options.ContextCacheSize));
  if (options.MaxPromptBytes < 1)
    return std::unexpected(
        fmt::format("toml: line {} (last key \"Chat.MaxPromptBytes\"): must be at least 1, not {}",
                    FindKey(*sub, "MaxPromptBytes")->source().begin.line, options.MaxPromptBytes));
  if (options.MaxSocketsPerUser < 1)
    return std::unexpected(fmt::format(
        "toml: line {} (last key \"Chat.MaxSocketsPerUser\"): must be at least 1, not {}",
        FindKey(*sub, "MaxSocketsPerUser")->source().begin.line, options.MaxSocketsPerUser));
  return {};
}

// The optional [Accounts] table.
std::expected<void, std::string> ReadAccountsConfig(const toml::table& table,
                                                    types::AccountsConfig& out) {
  const toml::node* n = FindKey(table, "Accounts");
  if (n == nullptr) return {};
  const toml::table* sub = n->as_table();
  if (sub == nullptr) return std::unexpected(TypeError(*n, "Accounts", "table"));
  if (auto r = ReadRecord(*sub, "Accounts", out); !r) return r;
  // As with the chat limits, the default must pass this check itself, because the message looks
  // the key up again. Zero is accepted.
  if (out.RegistrationsPerHour < 0)
    return std::unexpected(fmt::format(
        "toml: line {} (last key \"Accounts.RegistrationsPerHour\"): must not be negative",
        FindKey(*sub, "RegistrationsPerHour")->source().begin.line));
  return {};
}

std::expected<std::string, std::string> ReadFile(const std::string& path) {
  // Reads until end of file rather than by a size asked beforehand, so short reads do no harm.
  // O_CLOEXEC keeps the descriptor out of programs the process may start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SysError("open", path, errno));
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal arrived before any data was read; nothing is lost, so the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno and the message would name the wrong error.
      int err = errno;
      ::close(fd);
      return std::unexpected(SysError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// The optional [Upstream] table; a deadline outside 1 s to a day is refused.
std::expected<void, std::string> ReadUpstreamConfig(const toml::table& table,
                                                    types::UpstreamConfig& out) {
  const toml::node* n = FindKey(table, "Upstream");
  if (n == nullptr) return {};
  const toml::table* sub = n->as_table();
  if (sub == nullptr) return std::unexpected(TypeError(*n, "Upstream", "table"));
  if (auto r = ReadRecord(*sub, "Upstream", out); !r) return r;
  constexpr int64_t kLongest = 86400;
  // Works on the values after reading, so a deadline not given in the file is checked by its
  // default. The message has no line number for that reason: there may be no such key. Without the
  // table nothing is checked.
  for (auto [name, seconds] : {std::pair{"ConnectTimeout", out.ConnectTimeout},
                               std::pair{"HeaderTimeout", out.HeaderTimeout},
                               std::pair{"StallTimeout", out.StallTimeout}}) {
    if (seconds < 1 || seconds > kLongest)
      return std::unexpected(fmt::format(
          "toml: Upstream.{} = {}: a deadline is a whole number of seconds from 1 to {}", name,
          seconds, kLongest));
  }
  return {};
}

// The optional [Redis] table of shared mode; a bad address is refused at start.
std::expected<void, std::string> ReadRedisConfig(const toml::table& root, types::RedisConfig& out) {
  const toml::node* node = FindKey(root, "Redis");
  if (node == nullptr) return {};
  const toml::table* table = node->as_table();
  if (table == nullptr) return std::unexpected(TypeError(*node, "Redis", "table"));
  // These strings are taken as they are; only Addr is checked, further down, once the whole table
  // has been read.
  for (auto [name, field] : {std::pair{"Addr", &out.Addr}, std::pair{"Password", &out.Password},
                             std::pair{"Prefix", &out.Prefix}}) {
    if (const toml::node* n = FindKey(*table, name))
      if (auto r = Read(*n, fmt::format("Redis.{}", name), *field); !r) return r;
  }
  if (const toml::node* n = FindKey(*table, "DB")) {
    if (auto r = Read(*n, "Redis.DB", out.DB); !r) return r;
    if (out.DB < 0)
      return std::unexpected(fmt::format(
          "toml: line {} (last key \"Redis.DB\"): must not be negative", n->source().begin.line));
  }
  // An empty address is valid and is not parsed. The parsed form is thrown away, as only the text
  // is kept in the configuration.
  if (!out.Addr.empty()) {
    if (auto address = redis::ParseAddress(out.Addr); !address)
      return std::unexpected(
          fmt::format("toml: Redis.Addr = \"{}\": {}", out.Addr, address.error()));
  }
  return {};
}

// The optional [Metrics] table; its address is checked when the listener binds.
std::expected<void, std::string> ReadMetricsConfig(const toml::table& table,
                                                   types::MetricsConfig& out) {
  const toml::node* n = FindKey(table, "Metrics");
  if (n == nullptr) return {};
  const toml::table* sub = n->as_table();
  if (sub == nullptr) return std::unexpected(TypeError(*n, "Metrics", "table"));
  return ReadRecord(*sub, "Metrics", out);
}

}  // namespace

// Each call draws a new random SecretKey, so two default records differ. LoadConfig writes the
// record to the file at once, and later starts read the same key back.
types::AppConfig NewDefaultConfig() {
  return types::AppConfig{
      .Path = {},
      .Listen = "0.0.0.0:5678",
      .Session =
          {
              .SecretKey = utils::RandString(64),
              .Name = "CHAT_SESSION_ID",
              .Path = "/",
              .Domain = {},
              .MaxAge = 86400,
              .Secure = true,
              .HttpOnly = false,
              .SameSite = 2,  // Lax
          },
      .ProxyURL = {},
      .MysqlDns = {},
      .Manager = {.Username = "admin", .Password = {}},
  };
}

std::string EncodeConfig(const types::AppConfig& config) {
  // Top-level keys first, then each table after an empty line, in field order.
  std::string out;
  // The order is required by TOML: a key written after a table header belongs to that table, so
  // top-level keys have to precede the first header.
  WriteScalars(out, config, "");
  boost::mp11::mp_for_each<
      boost::describe::describe_members<types::AppConfig, boost::describe::mod_public>>(
      [&](auto D) {
        using F = std::remove_cvref_t<decltype(config.*D.pointer)>;
        if constexpr (is_record<F>) {
          out += fmt::format("\n[{}]\n", D.name);
          // The indent is for the reader only and has no meaning in TOML. WriteScalars skips
          // records, so a record nested one level deeper would not be written.
          WriteScalars(out, config.*D.pointer, "  ");
        }
      });
  return out;
}

std::expected<types::AppConfig, std::string> DecodeConfig(std::string_view text,
                                                          std::string_view source) {
  toml::table table;
  try {
    // The parser reports a syntax error by throwing; it is turned into a returned error here, so
    // that callers have one way of failing to deal with.
    table = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    return std::unexpected(fmt::format("toml: line {}, column {}: {}", e.source().begin.line,
                                       e.source().begin.column, e.description()));
  }
  types::AppConfig config;
  // The general walk goes first and the readers with range checks after it, so their checks see
  // the final values. Nothing is returned unless all of them pass.
  if (auto r = ReadRecord(table, "", config); !r) return std::unexpected(r.error());
  if (auto r = ReadUpstreamConfig(table, config.Upstream); !r) return std::unexpected(r.error());
  if (auto r = ReadHttpTable(table, config.Http); !r) return std::unexpected(r.error());
  if (auto r = ReadChatOptions(table, config.Chat); !r) return std::unexpected(r.error());
  if (auto r = ReadRedisConfig(table, config.Redis); !r) return std::unexpected(r.error());
  if (auto r = ReadMetricsConfig(table, config.Metrics); !r) return std::unexpected(r.error());
  if (auto r = ReadAccountsConfig(table, config.Accounts); !r) return std::unexpected(r.error());
  return config;
}

std::expected<void, std::string> SaveConfig(const types::AppConfig& config) {
  // The text is complete before the file is opened, because opening with O_TRUNC empties it.
  const std::string data = EncodeConfig(config);
  const std::string& path = config.Path;
  // Owner only: the file holds the session key and the administrator's password. Set
  // again after opening, for a file that existed with a wider mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(SysError("open", path, errno));
  if (::fchmod(fd, 0600) != 0) {
    // Kept before close, which may set errno itself.
    int err = errno;
    ::close(fd);
    return std::unexpected(SysError("chmod", path, err));
  }
  size_t done = 0;
  // write may take fewer bytes than offered, so done tracks the progress: if 4096 of 5000 bytes
  // are taken, the next call offers the remaining 904.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(SysError("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of saving.
  // The descriptor is not closed again after a failure.
  if (::close(fd) != 0) return std::unexpected(SysError("close", path, errno));
  return {};
}

std::expected<types::AppConfig, std::string> LoadConfig(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    LOG_INFO("creating new config file: ", path);
    // The first start takes its values straight from the defaults, without decoding the file just
    // written. Path is set before saving because SaveConfig takes its target from it; a file that
    // cannot be written fails the start.
    types::AppConfig config = NewDefaultConfig();
    config.Path = path;
    if (auto saved = SaveConfig(config); !saved) return std::unexpected(saved.error());
    return config;
  }
  auto data = ReadFile(path);
  if (!data) return std::unexpected(data.error());
  return DecodeConfig(*data, path);
}

}  // namespace core
