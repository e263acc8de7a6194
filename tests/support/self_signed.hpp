#pragma once
// A fresh key and a self-signed certificate for 127.0.0.1 and localhost, made in
// memory: a TLS server for a test that a client trusts only when told to.
#include <string>

namespace testkit {

struct SelfSigned {
  std::string certificate_pem;
  std::string key_pem;
};

// Throws std::runtime_error when OpenSSL fails.
SelfSigned MakeSelfSigned();

}  // namespace testkit
