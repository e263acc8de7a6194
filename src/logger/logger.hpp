#pragma once
// The shared levelled logger: one per process, plain text lines on standard error:
// time, level, caller and message separated by tabs, a stack trace after error lines.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace logger {

enum class Level { Debug, Info, Warn, Error };

class Logger {
 public:
  void Write(Level level, const char* file, int line, std::string_view message);
  void SetMinimum(Level level) { minimum_ = level; }
  bool Enabled(Level level) const { return level >= minimum_; }

 private:
  Level minimum_ = Level::Info;
};

// Lines are written out together, within a tenth of a second, at once from a warning on,
// and at exit. Flush writes out what waits now (before another writer takes the stream).
void Flush();

// The line fields shared with other writers of the same layout.
std::string Timestamp();
std::string_view ShortCaller(std::string_view file);

// User text as a log line may carry it: at most the first 200 characters, control
// characters (C0 and C1) and the backslash escaped so that no text can forge a line or
// an escape, then the size in bytes. The whole
// text is in the history already; logging it all makes the log grow without bound.
std::string Excerpt(std::string_view text);

// Builds the logger on its first call and returns the same one afterwards.
Logger& GetLogger();

namespace detail {
template <class T>
constexpr bool is_text = std::is_convertible_v<const T&, std::string_view>;

// Plain form: neighbours are joined with a blank only when neither of them is text.
template <class First, class... Rest>
std::string Join(const First& first, const Rest&... rest) {
  std::string out = fmt::format("{}", first);
  [[maybe_unused]] bool prev_text = is_text<First>;
  (
      [&] {
        constexpr bool cur_text = is_text<Rest>;
        if (!prev_text && !cur_text) out += ' ';
        fmt::format_to(std::back_inserter(out), "{}", rest);
        prev_text = cur_text;
      }(),
      ...);
  return out;
}

template <class... Args>
void Plain(Level level, const char* file, int line, const Args&... args) {
  auto& l = GetLogger();
  if (!l.Enabled(level)) return;
  l.Write(level, file, line, Join(args...));
}

template <class... Args>
void Formatted(Level level, const char* file, int line, fmt::format_string<Args...> f,
               Args&&... args) {
  auto& l = GetLogger();
  if (!l.Enabled(level)) return;
  l.Write(level, file, line, fmt::format(f, std::forward<Args>(args)...));
}
}  // namespace detail

}  // namespace logger

#define LOG_DEBUG(...) \
  ::logger::detail::Plain(::logger::Level::Debug, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFO(...) \
  ::logger::detail::Plain(::logger::Level::Info, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARN(...) \
  ::logger::detail::Plain(::logger::Level::Warn, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) \
  ::logger::detail::Plain(::logger::Level::Error, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUGF(...) \
  ::logger::detail::Formatted(::logger::Level::Debug, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFOF(...) \
  ::logger::detail::Formatted(::logger::Level::Info, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARNF(...) \
  ::logger::detail::Formatted(::logger::Level::Warn, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERRORF(...) \
  ::logger::detail::Formatted(::logger::Level::Error, __FILE__, __LINE__, __VA_ARGS__)
