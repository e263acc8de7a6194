#pragma once
// An open chat socket as the shared state holds it.
namespace core {

class Client {
 public:
  virtual ~Client() = default;
  // Closes the connection at once; safe from any thread, more than once.
  virtual void Close() = 0;
};

}  // namespace core
