#pragma once
// What the chat operations and the logout endpoint need of a chat socket.
class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
};
