/*
 * Carries one upstream answer from the loop thread to the coroutine that reads it. Bytes enter
 * through OnWrite or Deliver, wait in buffer_ under mutex_ and leave through TakeBody; signal_
 * wakes the reader when there is something new. A full buffer sets paused_, and the TakeBody that
 * empties it posts a resume to the loop. Whatever the reader's side wants done on the loop goes
 * through post().
 */
#include "chat/upstream/transfer.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <string_view>

#include "chat/upstream/event_loop.hpp"
#include "utils/trim.hpp"

namespace chat::curl {

namespace {
// Body bytes held for a reader that lags; past this the transfer pauses.
constexpr size_t kBufferLimit = 64 * 1024;

bool IsContentType(std::string_view name) { return boost::beast::iequals(name, "content-type"); }
}  // namespace

Transfer::Transfer(boost::asio::any_io_executor consumer, std::weak_ptr<EventLoop> loop,
                   Deadlines deadlines)
    : loop_(std::move(loop)), deadlines_(deadlines), signal_(std::move(consumer), 1) {}

bool Transfer::MakeEasy() {
  easy_.reset(curl_easy_init());
  return easy_ != nullptr;
}

void Transfer::Keep(std::string body, Slist headers) {
  body_ = std::move(body);
  headers_ = std::move(headers);
}

// The channel holds one entry, so a failed try_send means a wake-up is already pending, which is
// enough: the reader looks at the state and does not count signals. Change the state before
// calling this, or the reader may wake, see nothing new and wait again.
void Transfer::signal() { signal_.try_send(boost::system::error_code{}); }

size_t Transfer::OnWrite(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  t->last_byte_ = Clock::now();
  {
    std::lock_guard guard(t->mutex_);
    if (t->cancelled_) return 0;  // ends the transfer with a write error nobody reads
    // The fill is tested before the append, so one piece may overshoot: at 65,000 bytes a piece of
    // 16,000 is still taken, and the next one pauses.
    if (t->buffer_.size() >= kBufferLimit) {
      // curl hands the same bytes again after the reader resumes us.
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->buffer_.append(data, n);
  }
  t->signal();
  return n;
}

void Transfer::HeadersIn(long status, std::string content_type) {
  // The loop thread's own copy of headers_done_, which it can read without the lock.
  headers_seen_ = true;
  last_byte_ = Clock::now();
  {
    std::lock_guard guard(mutex_);
    headers_done_ = true;
    status_ = status;
    content_type_ = std::move(content_type);
  }
  signal();
}

bool Transfer::Deliver(std::string_view data) {
  last_byte_ = Clock::now();
  bool more;
  {
    std::lock_guard guard(mutex_);
    if (cancelled_) return false;
    buffer_.append(data);
    // The bytes are taken whatever the fill; past the limit the socket waits.
    more = buffer_.size() < kBufferLimit;
    // Besides stopping the reads, this suspends the stall deadline in Overdue and tells TakeBody
    // to post a resume.
    if (!more) paused_ = true;
  }
  signal();
  return more;
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  std::string_view line(data, n);
  if (t->headers_seen_) return n;  // trailers
  // A status line begins a new head, so a content type from an earlier one must not carry over.
  if (line.starts_with("HTTP/")) {
    t->pending_type_.clear();
    return n;
  }
  if (utils::TrimAscii(line).empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy(), CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;  // an interim answer; the real one follows
    t->headers_seen_ = true;
    t->last_byte_ = Clock::now();
    {
      std::lock_guard guard(t->mutex_);
      t->headers_done_ = true;
      t->status_ = code;
      t->content_type_ = t->pending_type_;
    }
    t->signal();
    return n;
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    if (IsContentType(utils::TrimAscii(line.substr(0, colon))))
      t->pending_type_ = std::string(utils::TrimAscii(line.substr(colon + 1)));
  }
  return n;
}

void Transfer::Finish(CURLcode result) {
  if (result == CURLE_OK) return Finish(std::string());
  // Prefers the detailed text in error_ and falls back to curl's general one for the code.
  Finish(std::string(error_[0] ? error_ : curl_easy_strerror(result)));
}

// An empty failure means success, which TakeBody reports as Eof. buffer_ is left alone, so the
// reader still gets what arrived before the end.
void Transfer::Finish(std::string failure, bool timed_out) {
  {
    std::lock_guard guard(mutex_);
    finished_ = true;
    timed_out_ = timed_out;
    failure_ = std::move(failure);
  }
  signal();
}

void Transfer::Started(Clock::time_point now) { started_ = last_byte_ = now; }

// Time spent paused is not the upstream's silence; without this restart, a slow reader could make
// the transfer overdue right after it resumes.
void Transfer::Resumed(Clock::time_point now) { last_byte_ = now; }

std::optional<std::string> Transfer::Overdue(Clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  if (!headers_seen_) {
    // Counted from the start: header lines that trickle in do not extend this deadline.
    if (now - started_ < deadlines_.header) return std::nullopt;
    return fmt::format("no response header from the upstream within {} s",
                       duration_cast<seconds>(deadlines_.header).count());
  }
  {
    // A transfer we paused waits on its reader, not on the upstream.
    std::lock_guard guard(mutex_);
    if (paused_) return std::nullopt;
  }
  if (now - last_byte_ < deadlines_.stall) return std::nullopt;
  return fmt::format("nothing from the upstream for {} s",
                     duration_cast<seconds>(deadlines_.stall).count());
}

void Transfer::post(void (*step)(EventLoop&, Transfer&)) {
  auto loop = loop_.lock();
  if (!loop) return;
  // self keeps the transfer alive until the step has run, even if the reader has let go of it by
  // then.
  loop->Post([l = loop.get(), self = shared_from_this(), step] { step(*l, *self); });
}

void Transfer::Cancel() {
  bool finished;
  {
    std::lock_guard guard(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    cancel_seen_.store(true);
    buffer_.clear();
    finished = finished_;
  }
  signal();
  // Posted after the lock is released; a finished transfer has already left the loop and needs no
  // removal.
  if (!finished) post([](EventLoop& loop, Transfer& t) { loop.Remove(t); });
}

bool Transfer::Cancelled() { return cancel_seen_.load(); }

void Transfer::Release() {
  {
    std::lock_guard guard(mutex_);
    if (finished_) return;  // no longer in the multi handle
  }
  post([](EventLoop& loop, Transfer& t) { loop.Remove(t); });
}

Transfer::Head Transfer::HeadState() {
  std::lock_guard guard(mutex_);
  return Head{cancelled_, headers_done_, finished_, failure_, status_, content_type_};
}

Transfer::Took Transfer::TakeBody(std::string& out, std::string& failure) {
  bool resume = false;
  Took took;
  {
    std::lock_guard guard(mutex_);
    // The order of the tests matters: cancellation hides any data, and the end or a failure shows
    // only once the buffer is empty.
    if (cancelled_) return Took::Cancelled;
    if (!buffer_.empty()) {
      // Swapping avoids a copy and leaves out's old storage to buffer_.
      if (out.empty())
        out.swap(buffer_);
      else
        out.append(buffer_);
      buffer_.clear();
      // Clearing the flag while reading it gives one resume for each pause.
      resume = std::exchange(paused_, false);
      took = Took::Data;
    } else if (finished_) {
      failure = failure_;
      took = timed_out_ ? Took::TimedOut : failure_.empty() ? Took::Eof : Took::Failed;
    } else {
      took = Took::Empty;
    }
  }
  if (resume)
    post([](EventLoop& loop, Transfer& t) {
      // The transfer may have left the loop between the post and this step.
      if (!loop.Active(t)) return;
      t.Resumed(Clock::now());
      loop.Resume(t);
    });
  return took;
}

boost::asio::awaitable<void> Transfer::Wait() {
  // as_tuple turns a channel error into a value instead of an exception; it is ignored because the
  // caller checks the state anyway.
  co_await signal_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace chat::curl
