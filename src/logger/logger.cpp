#include "logger/logger.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "logger/stack_trace.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"
#include "types/time.hpp"

namespace logger {

// "last directory/file:line" of a source path.
std::string_view ShortCaller(std::string_view file) {
  // The second search ends before the last slash: "/src/http/url.cpp" gives "http/url.cpp", while
  // "http/url.cpp" and "/url.cpp" come back whole. The result is a view into the argument.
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

// Lines wait here to be written together: one write of many lines rather than one each.
// A warning or an error goes out at once with everything before it.
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr auto kFlushEvery = std::chrono::milliseconds(100);

// Set once the buffer is gone, at exit: later lines go straight out.
constinit std::atomic<bool> g_unbuffered{false};

void WriteOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class LineBuffer {
 public:
  LineBuffer() {
    // The writer takes no signal: a stop signal the program waits for itself must not end
    // the process here, in a thread started before the program blocked it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    flusher_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~LineBuffer() {
    flusher_.request_stop();
    woken_.notify_all();
    flusher_.join();
    Flush();
    g_unbuffered = true;
  }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  void Add(std::string_view line, bool at_once) {
    {
      std::lock_guard lock(mutex_);
      pending_ += line;
      if (!at_once && pending_.size() < kFlushBytes) return;
    }
    Flush();
  }

  void Flush() {
    // One writer at a time, so that lines leave in the order they came.
    std::lock_guard writing(write_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      out_.swap(pending_);
    }
    WriteOut(out_);
    out_.clear();
  }

 private:
  void Run(std::stop_token stop) {
    std::unique_lock lock(wait_mutex_);
    while (!stop.stop_requested()) {
      woken_.wait_for(lock, kFlushEvery, [&] { return stop.stop_requested(); });
      Flush();
    }
  }

  std::mutex mutex_;        // pending_
  std::mutex write_mutex_;  // out_ and the descriptor
  std::string pending_;
  std::string out_;
  std::mutex wait_mutex_;
  std::condition_variable woken_;
  std::jthread flusher_;  // last: stopped first
};

LineBuffer& Lines() {
  static LineBuffer lines;
  return lines;
}

void HexEscape(std::string& out, unsigned char c) { out += fmt::format("\\x{:02x}", c); }

}  // namespace

void Logger::Write(Level level, const char* file, int line, std::string_view message) {
  std::string text = fmt::format("{}\t{}\t{}:{}\t{}", Timestamp(), LevelName(level),
                                 ShortCaller(file), line, message);
  if (level >= Level::Error) {
    text += '\n';
    text += StackTrace(1, 64);
    while (!text.empty() && text.back() == '\n') text.pop_back();
  }
  text += '\n';
  if (g_unbuffered) {
    WriteOut(text);
    return;
  }
  Lines().Add(text, level >= Level::Warn);
}

void Flush() {
  if (!g_unbuffered) Lines().Flush();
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
