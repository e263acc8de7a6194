#pragma once
// A loopback TCP relay to another address that a test can cut, to play a server that
// went away without touching the real one: Cut closes every relayed connection and
// closes new ones as soon as they are accepted, until Restore.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace testkit {

class TcpForwarder {
 public:
  // source_host: the address the relay connects from (another loopback address, say, so
  // that the target tells relayed peers from direct ones); empty: the system's choice.
  TcpForwarder(const std::string& target_host, uint16_t target_port,
               const std::string& source_host = {});
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  uint16_t Port() const;
  // Both return once the relay is in its new state.
  void Cut();
  void Restore();

  // For a MySQL connection: the commands of the next transaction (only that one) are
  // counted from its START TRANSACTION (step 0) to its COMMIT; one sent whole as a single
  // multi-statement query is its one step and its COMMIT at once. At step `step` the relay calls
  // `fault` on its own thread (to kill the server, say) and drops that connection: before the
  // command reaches the server, or after the server has done it and before its answer gets back.
  struct StepFault {
    size_t step = 0;
    bool after = false;
    std::function<void()> fault;
    size_t skip_transactions = 0;  // transactions that pass uncounted before the counted one
  };
  void FailAtStep(StepFault fault);
  bool Faulted() const;
  bool FaultedAtCommit() const;  // the faulted command was the COMMIT
  // Commands of the last counted transaction, its COMMIT included; 0 until one has passed
  // its COMMIT since FailAtStep.
  size_t TransactionSteps() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
