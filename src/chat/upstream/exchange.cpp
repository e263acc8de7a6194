/*
 * Carries one request out and its answer back, driven by socket readiness on the loop thread. A
 * pooled or freshly opened connection enters through use(), which sends the whole request before
 * any reading starts. Received bytes pass through reader_ into body_ and on to the transfer, which
 * can pause the reading until Resume(). An exchange ends in fail() or complete(), where ended_
 * lets only the first ending count.
 */
#include "chat/upstream/exchange.hpp"

#include "chat/upstream/connection.hpp"
#include "chat/upstream/event_loop.hpp"
#include "chat/upstream/transfer.hpp"
#include "chat/upstream/trust.hpp"

namespace chat::curl {

namespace {
// One TLS record, or a good share of a socket's receive queue.
constexpr size_t kReadSize = 16 * 1024 + 512;
}  // namespace

Exchange::Exchange(EventLoop& loop, std::shared_ptr<Transfer> transfer)
    : loop_(loop), transfer_(std::move(transfer)) {}

Exchange::~Exchange() { detach(); }

// The loop keeps a bare pointer to this exchange beside the socket, so the watch is withdrawn
// before the connection is let go. With no connection it does nothing, so repeated calls are
// harmless.
void Exchange::detach() {
  if (!connection_) return;
  connection_->Forget();
  if (connection_->Socket() >= 0) loop_.Unwatch(connection_->Socket(), this);
  connection_.reset();
}

void Exchange::Start() {
  const auto& route = *transfer_->Own();
  if (!route.pool_key.empty()) {
    if (auto idle = loop_.TakeIdle(route.pool_key)) return use(std::move(idle), true);
  }
  open();
}

void Exchange::open() {
  const auto& route = *transfer_->Own();
  ConnectTarget target{route.url,       route.proxy,
                       route.use_proxy, transfer_->Limits().connect,
                       loop_.Share(),   TrustedCertificates()};
  connection_ = Connection::Open(loop_, target, [this](std::string failure) {
    if (!failure.empty()) return fail(std::move(failure));
    use(connection_, false);
  });
}

void Exchange::use(std::shared_ptr<Connection> connection, bool reused) {
  connection_ = std::move(connection);
  reused_ = reused;
  // A retry comes through here too, so the request starts again from its first byte, however much
  // the old connection took.
  sent_ = 0;
  sending_ = true;
  sendSome();
}

void Exchange::Ready(int, int bits) {
  if (ended_) return;
  if (sending_) {
    if (bits & (CURL_CSELECT_OUT | CURL_CSELECT_ERR)) sendSome();
    return;
  }
  if (!paused_) readSome();
}

void Exchange::sendSome() {
  const std::string& request = transfer_->Own()->request;
  while (sent_ < request.size()) {
    size_t n = 0;
    std::string failure;
    switch (connection_->Send(std::string_view(request).substr(sent_), n, failure)) {
      case Connection::Io::Done:
        sent_ += n;
        break;
      case Connection::Io::Again:
        loop_.Watch(connection_->Socket(), CURL_POLL_OUT, this);
        return;
      case Connection::Io::Closed:
      case Connection::Io::Failed:
        return broken(failure.empty() ? "Send failure: connection closed" : std::move(failure));
    }
  }
  // An answer that arrived during sending is not lost: the set is level-triggered and reports it
  // once reading is asked for.
  sending_ = false;
  loop_.Watch(connection_->Socket(), CURL_POLL_IN, this);
}

void Exchange::readSome() {
  char buffer[kReadSize];
  for (;;) {
    size_t got = 0;
    std::string failure;
    switch (connection_->Recv(buffer, sizeof buffer, got, failure)) {
      case Connection::Io::Done:
        if (!take(std::string_view(buffer, got))) return;
        // A short read emptied the socket; its next bytes wake us. curl's TLS may hold
        // decrypted bytes the socket no longer shows, so that one reads to the end.
        if (got < sizeof buffer && !connection_->Buffered()) return;
        break;
      case Connection::Io::Again:
        return;
      case Connection::Io::Closed:
        if (reader_.Untouched()) return broken("Empty reply from server");
        if (!reader_.End(body_)) return fail(reader_.Failure());
        return complete();
      case Connection::Io::Failed:
        return broken(std::move(failure));
    }
  }
}

bool Exchange::take(std::string_view bytes) {
  if (!reader_.Feed(bytes, body_)) {
    fail(reader_.Failure());
    return false;
  }
  if (!head_told_ && reader_.HeadDone()) {
    head_told_ = true;
    transfer_->HeadersIn(reader_.Status(), reader_.ContentType());
  }
  if (!body_.empty()) {
    const bool more = transfer_->Deliver(body_);
    body_.clear();
    // An answer that is already complete is not paused, since nothing is left to read. Otherwise 0
    // keeps this exchange as the owner but stops wake-ups for bytes it will not take yet.
    if (!more && !reader_.Done()) {
      paused_ = true;
      loop_.Watch(connection_->Socket(), 0, this);
      return false;
    }
  }
  if (reader_.Done()) {
    complete();
    return false;
  }
  return true;
}

void Exchange::Resume() {
  if (ended_ || !paused_) return;
  paused_ = false;
  loop_.Watch(connection_->Socket(), CURL_POLL_IN, this);
  // Reads at once, because bytes already decrypted would cause no further readiness on the socket.
  readSome();
}

void Exchange::broken(std::string why) {
  // Once answer bytes have come, a second send could repeat output to the reader, so only an
  // untouched answer is retried, and only once.
  if (reused_ && !retried_ && reader_.Untouched()) {
    retried_ = true;
    detach();
    return open();
  }
  fail(std::move(why));
}

void Exchange::fail(std::string why) {
  if (ended_) return;
  // Set before Finish(), so a call back into this exchange finds it ended.
  ended_ = true;
  detach();
  transfer_->Finish(std::move(why));
  loop_.Ended(*transfer_);
}

void Exchange::complete() {
  if (ended_) return;
  ended_ = true;
  const std::string& key = transfer_->Own()->pool_key;
  if (reader_.Reusable() && !key.empty() && connection_) {
    loop_.Unwatch(connection_->Socket(), this);
    // The move leaves connection_ null, so detach() below drops only a connection that was not
    // pooled.
    loop_.PutIdle(key, std::move(connection_));
  }
  detach();
  transfer_->Finish(std::string());
  loop_.Ended(*transfer_);
}

}  // namespace chat::curl
