#pragma once
// A TLS server on loopback that relays the plain bytes to another address (the fake
// upstream, say): an https upstream for tests. Its certificate is self-signed, made at
// construction, for 127.0.0.1 and localhost; a client trusts it only when given its file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace testkit {

class TlsForwarder {
 public:
  struct Options {
    // The most plain bytes put in one TLS record towards the client; 0: a record per
    // read from the target (up to TLS's own limit).
    size_t record_size = 0;
    // When the target closes: a TLS close_notify first (true), or the TCP connection
    // dropped without one, as a crashed server would.
    bool close_notify = true;
  };

  TlsForwarder(const std::string& target_host, uint16_t target_port, Options options);
  TlsForwarder(const std::string& target_host, uint16_t target_port)
      : TlsForwarder(target_host, target_port, Options{}) {}
  ~TlsForwarder();
  TlsForwarder(const TlsForwarder&) = delete;
  TlsForwarder& operator=(const TlsForwarder&) = delete;

  uint16_t Port() const;
  std::string Url() const;              // the chat-completions address over https
  std::string CertificateFile() const;  // the certificate as PEM, for the client to trust
  size_t Connections() const;           // accepted so far
  size_t Handshakes() const;            // completed so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
