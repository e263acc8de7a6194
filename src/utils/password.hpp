#pragma once
// Stored password forms: Argon2id in libsodium's encoded string for every password
// set now, and the older salted SHA3-256 digest, still accepted so that existing
// accounts keep working until their next login rewrites them.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "types/texts.hpp"

namespace utils {

enum class PasswordCheck {
  Mismatch,
  Match,
  // Matches a form that is no longer written (the SHA3 digest, or Argon2id with
  // weaker limits): store HashPassword's result in its place.
  MatchOutdated,
};

// The "$argon2id$v=19$m=...,t=...,p=1$<salt>$<hash>" text, carrying its own salt.
// Fails only when the memory for the hash cannot be had. Slow by design: blocks the
// calling thread for tens of milliseconds.
std::expected<std::string, std::string> HashPassword(std::string_view password);

// `salt` is the account's salt column, used by the SHA3 form alone. Blocks like
// HashPassword.
PasswordCheck CheckPassword(std::string_view password, const std::string& stored,
                            std::string_view salt);

// The longest password taken at all: longer ones are refused as bad parameters before any
// hashing, so that no request buys more hashing than another.
inline constexpr size_t kMaxPasswordBytes = 1024;

// The failure envelope's message when the hashing queue is full.
using types::text::kServerBusy;

struct HashFailure {
  bool busy = false;  // the queue was full: nothing was hashed
  std::string message;
};

// The same two on a small pool of their own, never on the caller's thread, so that an
// I/O thread can wait for them; the caller resumes on its own executor. The pool takes a
// bounded number of waiting jobs (kHashQueuePerThread per thread); past it a job is
// refused at once with `busy`, so that a burst of costly requests cannot make every
// login wait behind it. New hashes may take only part of the queue: the rest is kept for
// checks, so that sign-ups cannot crowd out the logins of existing accounts.
inline constexpr int kHashThreads = 2;
inline constexpr int kHashQueuePerThread = 4;
// Jobs running or waiting at most, and the places of them that new hashes leave to checks.
inline constexpr int kHashJobs = kHashThreads * (1 + kHashQueuePerThread);
inline constexpr int kHashPlacesForChecks = kHashThreads * kHashQueuePerThread / 2;
boost::asio::awaitable<std::expected<std::string, HashFailure>> HashPasswordOffThread(
    std::string password);
boost::asio::awaitable<std::expected<PasswordCheck, HashFailure>> CheckPasswordOffThread(
    std::string password, std::string stored, std::string salt);

}  // namespace utils
