#pragma once
// One request and its answer on a connection of our own: the request written, the
// answer read as it arrives (one read per readiness of the socket) and handed to the
// transfer's reader. A connection whose answer ended cleanly goes back to the loop's
// idle pool. Loop thread only; the loop owns it.
#include <memory>
#include <string>

#include "chat/upstream/response_reader.hpp"
#include "chat/upstream/socket_owner.hpp"

namespace chat::curl {

class Connection;
class EventLoop;
class Transfer;

class Exchange final : public SocketOwner {
 public:
  Exchange(EventLoop& loop, std::shared_ptr<Transfer> transfer);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void Start();
  // The reader has taken what was waiting; reading goes on.
  void Resume();
  void Ready(int fd, int bits) override;

 private:
  void open();
  void use(std::shared_ptr<Connection> connection, bool reused);
  void sendSome();
  void readSome();
  // Feeds the reader; false once reading stops (ended, failed or paused).
  bool take(std::string_view bytes);
  // A connection that fails before any answer: a reused one may have been closed by the
  // server while idle, so the request goes once more on a fresh one.
  void broken(std::string why);
  void fail(std::string why);
  void complete();
  void detach();

  EventLoop& loop_;
  std::shared_ptr<Transfer> transfer_;
  std::shared_ptr<Connection> connection_;
  http1::ResponseReader reader_;
  std::string body_;
  size_t sent_ = 0;
  bool sending_ = false;
  bool reused_ = false;
  bool retried_ = false;
  bool head_told_ = false;
  bool paused_ = false;
  bool ended_ = false;
};

}  // namespace chat::curl
