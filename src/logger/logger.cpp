#include "logger/logger.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "logger/stack_trace.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"
#include "types/time.hpp"

namespace logger {

// "last directory/file:line" of a source path.
std::string_view ShortCaller(std::string_view file) {
  auto last = file.rfind('/');
  if (last == std::string_view::npos || last == 0) return file;
  auto prev = file.rfind('/', last - 1);
  return prev == std::string_view::npos ? file : file.substr(prev + 1);
}

namespace {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

// Local time with milliseconds and the zone as +hhmm, or Z for UTC.
std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  out += fmt::format(".{:03d}", static_cast<int>(ms));
  out += types::UtcOffset(tm.tm_gmtoff, false);
  return out;
}

namespace {

std::shared_ptr<spdlog::logger> MakeSink() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto l = std::make_shared<spdlog::logger>("", sink);
  l->set_pattern("%v");  // lines are laid out here, spdlog only writes them
  l->set_level(spdlog::level::trace);
  l->flush_on(spdlog::level::trace);
  return l;
}

void HexEscape(std::string& out, unsigned char c) { out += fmt::format("\\x{:02x}", c); }

}  // namespace

void Logger::Write(Level level, const char* file, int line, std::string_view message) {
  static const std::shared_ptr<spdlog::logger> sink = MakeSink();
  std::string text = fmt::format("{}\t{}\t{}:{}\t{}", Timestamp(), LevelName(level),
                                 ShortCaller(file), line, message);
  if (level >= Level::Error) {
    text += '\n';
    text += StackTrace(1, 64);
    while (!text.empty() && text.back() == '\n') text.pop_back();
  }
  sink->info(text);
}

std::string Excerpt(std::string_view text) {
  constexpr std::size_t kCharacters = 200;
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), kCharacters * 2) + 24);
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < kCharacters; ++chars) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // A typed backslash is doubled, so that no text can pass for an escape.
      if (byte == '\\')
        out += "\\\\";
      else
        text::AppendAscii(out, byte, text::kLineEscapes, HexEscape);
      ++i;
      continue;
    }
    // One UTF-8 sequence stays whole; a stray byte is shown as an escape.
    const utf8::Sequence seq = utf8::At(text, i);
    if (!seq.valid) {
      HexEscape(out, byte);
      ++i;
      continue;
    }
    // The C1 controls (U+0080 to U+009F: NEL ends a line, CSI drives a terminal) are
    // escaped like the C0 ones, by code point so that they differ from a stray byte.
    if (seq.length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
      continue;
    }
    out.append(text.substr(i, seq.length));
    i += seq.length;
  }
  if (i < text.size()) out += "...";
  out += fmt::format(" ({} bytes)", text.size());
  return out;
}

Logger& GetLogger() {
  static Logger instance;
  return instance;
}

}  // namespace logger
