/*
 * Hashes new passwords with Argon2 and checks given ones against either stored form, telling the
 * forms apart by the stored text's prefix. The blocking functions do the work, and the OffThread
 * pair runs them as jobs on one shared pool. Each job owns its strings, so it does not depend on
 * the caller's buffers while it waits in the queue.
 */
#include "utils/password.hpp"

#include <sodium.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "utils/off_thread.hpp"
#include "utils/string.hpp"

namespace utils {
namespace {

// libsodium's limits for online logins: about 64 MiB and a few tens of milliseconds per
// hash. With two hashing threads a burst of logins costs at most 128 MiB and two cores,
// and answers stay well under a second.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
constexpr int kHashThreads = 2;

// Must run before any other libsodium call here. Concurrent first callers wait in call_once until
// it is done, and a failure ends the process, as no password could be hashed.
void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium cannot be initialised\n", stderr);
      std::abort();
    }
  });
}

// The older digest is lowercase hex, so it cannot begin with '$' and be taken for this form.
bool IsArgon2(std::string_view stored) { return stored.starts_with("$argon2"); }

// Created at the first use and shared by hashing and checking, so the thread limit holds for both
// together.
boost::asio::thread_pool& HashPool() {
  static boost::asio::thread_pool pool(kHashThreads);
  return pool;
}

}  // namespace

std::expected<std::string, std::string> HashPassword(std::string_view password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  // A fresh random salt is drawn inside, so hashing one password twice gives different texts.
  // Stored hashes therefore need the verify call and cannot be compared as strings.
  if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
    return std::unexpected(std::string("password hash: out of memory"));
  return std::string(out);
}

PasswordCheck CheckPassword(std::string_view password, const std::string& stored,
                            std::string_view salt) {
  if (IsArgon2(stored)) {
    InitSodium();
    // The salt and limits are read from `stored`, and the `salt` argument plays no part.
    if (crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) != 0)
      return PasswordCheck::Mismatch;
    // Nonzero when the stored limits differ from the constants above, so changing those makes
    // existing hashes MatchOutdated at their next check.
    return crypto_pwhash_str_needs_rehash(stored.c_str(), kOpsLimit, kMemLimit) == 0
               ? PasswordCheck::Match
               : PasswordCheck::MatchOutdated;
  }
  // An empty stored text is refused before any digest is computed, so an account without a
  // password matches nothing.
  if (stored.empty() || !ConstantTimeEquals(GenPassword(password, salt), stored))
    return PasswordCheck::Mismatch;
  return PasswordCheck::MatchOutdated;
}

boost::asio::awaitable<std::expected<std::string, std::string>> HashPasswordOffThread(
    std::string password) {
  return RunOffThread<std::expected<std::string, std::string>>(
      HashPool(), [password = std::move(password)] { return HashPassword(password); });
}

boost::asio::awaitable<PasswordCheck> CheckPasswordOffThread(std::string password,
                                                             std::string stored, std::string salt) {
  return RunOffThread<PasswordCheck>(
      HashPool(), [password = std::move(password), stored = std::move(stored),
                   salt = std::move(salt)] { return CheckPassword(password, stored, salt); });
}

}  // namespace utils
