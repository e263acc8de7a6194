#include "utils/password.hpp"

#include <sodium.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "utils/off_thread.hpp"
#include "utils/string.hpp"

namespace utils {
namespace {

// libsodium's limits for online logins: about 64 MiB and a few tens of milliseconds per
// hash. With two hashing threads a burst of logins costs at most 128 MiB and two cores,
// and answers stay well under a second.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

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

// Jobs running or waiting on the pool.
std::atomic<int> hash_jobs{0};

bool AdmitHashJob(int places) {
  if (hash_jobs.fetch_add(1) < places) return true;
  hash_jobs.fetch_sub(1);
  return false;
}

// Releases the job's place when it ends, on the pool's thread.
struct HashJobPlace {
  HashJobPlace() = default;
  HashJobPlace(HashJobPlace&& other) noexcept : held(std::exchange(other.held, false)) {}
  HashJobPlace& operator=(HashJobPlace&&) = delete;
  ~HashJobPlace() {
    if (held) hash_jobs.fetch_sub(1);
  }
  bool held = true;
};

template <class T>
boost::asio::awaitable<std::expected<T, HashFailure>> Busy() {
  co_return std::unexpected(HashFailure{true, "password hashing queue full"});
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

// Not coroutines themselves: GCC 12 mishandles lambdas built inside a co_await.
boost::asio::awaitable<std::expected<std::string, HashFailure>> HashPasswordOffThread(
    std::string password) {
  using Result = std::expected<std::string, HashFailure>;
  if (!AdmitHashJob(kHashJobs - kHashPlacesForChecks)) return Busy<std::string>();
  return RunOffThread<Result>(
      HashPool(), [password = std::move(password), place = HashJobPlace()]() mutable -> Result {
        auto hashed = HashPassword(password);
        HashJobPlace done = std::move(place);
        if (!hashed) return std::unexpected(HashFailure{false, std::move(hashed.error())});
        return std::move(*hashed);
      });
}

boost::asio::awaitable<std::expected<PasswordCheck, HashFailure>> CheckPasswordOffThread(
    std::string password, std::string stored, std::string salt) {
  using Result = std::expected<PasswordCheck, HashFailure>;
  if (!AdmitHashJob(kHashJobs)) return Busy<PasswordCheck>();
  return RunOffThread<Result>(HashPool(),
                              [password = std::move(password), stored = std::move(stored),
                               salt = std::move(salt), place = HashJobPlace()]() mutable -> Result {
                                auto check = CheckPassword(password, stored, salt);
                                HashJobPlace done = std::move(place);
                                return check;
                              });
}

}  // namespace utils
