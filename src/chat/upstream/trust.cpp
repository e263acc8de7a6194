/*
 * Keeps one process-wide bundle path behind a mutex. The getter returns a copy, so no caller holds
 * a reference to the string once the lock is gone.
 */
#include "chat/upstream/trust.hpp"

#include <mutex>
#include <utility>

#include "types/guarded_by.hpp"

namespace chat {

namespace {
std::mutex trust_mutex;
std::string trusted_bundle GUARDED_BY(trust_mutex);
}  // namespace

void TrustUpstreamCertificates(std::string path) {
  std::lock_guard guard(trust_mutex);
  trusted_bundle = std::move(path);
}

}  // namespace chat

namespace chat::curl {

std::string TrustedCertificates() {
  std::lock_guard guard(trust_mutex);
  return trusted_bundle;
}

}  // namespace chat::curl
