#pragma once
// A browser's end of the chat socket: a blocking WebSocket client on loopback. Every read
// gives up after a while, so a missing frame fails a test instead of hanging it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace testkit {

struct ChatFrame {
  bool ok = false;
  bool binary = false;
  std::string type;  // of {"type":..,"content":..}
  std::string content;
  std::string raw;
  std::string error;    // when !ok
  bool closed = false;  // the server sent a close frame

  // "start", "end", "middle:<content>", or the error as "error:<text>".
  std::string Short() const;
};

class ChatSocket {
 public:
  // Connects to ws://127.0.0.1:<port><target>; throws when the handshake fails.
  ChatSocket(uint16_t port, const std::string& target, const HeaderList& headers = {},
             std::chrono::milliseconds read_limit = std::chrono::seconds(20));
  ~ChatSocket();

  static std::string Target(const std::string& session_id, const std::string& chat_id,
                            const std::string& role_id, const std::string& model);

  void Send(const std::string& prompt);
  ChatFrame Read();
  // The next n frames in short form; stops early at a failed read, which it includes.
  std::vector<std::string> Read(size_t n);
  // Frames in short form up to and including the n-th "end" frame.
  std::vector<std::string> ReadThroughEnd(size_t n = 1);
  // Drops the connection without a closing handshake.
  void Drop();
  // A ping; its pong is counted when a later Read passes it.
  void Ping();
  size_t Pongs() const;
  // A close frame, as a browser closing the tab sends it; its answer is not read.
  void CloseFrame();
  // Reads the raw connection, answering nothing, until the server drops it: "eof", or
  // the error that ended the wait.
  std::string WaitForDrop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
