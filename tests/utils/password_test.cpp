/*
 * Checks password hashing and verification against the current Argon2id form, a weaker Argon2id
 * form and the older salted form, first by direct calls and then through the coroutine versions.
 * The last test floods the hashing queue to see how many jobs it accepts. Real hashes are computed
 * throughout, so the tests cost noticeable time and memory.
 */
#include "utils/password.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "store/mysql/run_sync.hpp"
#include "utils/string.hpp"

namespace {

using utils::PasswordCheck;

TEST(Password, HashIsArgon2idWithItsOwnSalt) {
  auto a = utils::HashPassword("correct horse");
  auto b = utils::HashPassword("correct horse");
  ASSERT_TRUE(a && b);
  // The prefix fixes the cost: 65536 KiB (64 MiB) of memory, two passes, one lane. Changing the
  // cost in the code means changing it here.
  EXPECT_THAT(*a, testing::StartsWith("$argon2id$v=19$m=65536,t=2,p=1$"));
  EXPECT_LE(a->size(), 255u);  // fits the password column
  EXPECT_NE(*a, *b);
}

TEST(Password, ChecksEveryStoredForm) {
  const std::string current = utils::HashPassword("pass word").value();
  char weak[crypto_pwhash_STRBYTES];
  // A valid Argon2id hash at libsodium's lowest cost. Its parameters are part of the string, so it
  // can be verified and still be told apart as outdated. 9 is the length of the password without
  // its terminator.
  ASSERT_EQ(crypto_pwhash_str(weak, "pass word", 9, crypto_pwhash_OPSLIMIT_MIN,
                              crypto_pwhash_MEMLIMIT_MIN),
            0);
  // The older form keeps its salt outside the hash, so for these rows the salt argument decides
  // the result.
  const std::string legacy = utils::GenPassword("pass word", "salt5678");
  struct Case {
    const char* password;
    std::string stored;
    const char* salt;
    PasswordCheck expected;
  };
  const Case cases[] = {
      {"pass word", current, "", PasswordCheck::Match},
      {"pass word", current, "salt5678", PasswordCheck::Match},  // the column plays no part
      {"pass word ", current, "", PasswordCheck::Mismatch},
      {"", current, "", PasswordCheck::Mismatch},
      {"pass word", weak, "", PasswordCheck::MatchOutdated},
      {"pass-word", weak, "", PasswordCheck::Mismatch},
      {"pass word", legacy, "salt5678", PasswordCheck::MatchOutdated},
      {"pass word", legacy, "salt5679", PasswordCheck::Mismatch},
      {"pass wor", legacy, "salt5678", PasswordCheck::Mismatch},
      {"pass word", "", "", PasswordCheck::Mismatch},
      {"pass word", "$argon2id$broken", "", PasswordCheck::Mismatch},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utils::CheckPassword(c.password, c.stored, c.salt), c.expected)
        << c.password << " / " << c.stored;
}

TEST(Password, OffThreadFormsAgree) {
  // RunSync waits for the coroutine's result, so the test body can stay an ordinary function.
  auto hashed = store::RunSync(utils::HashPasswordOffThread("from a pool"));
  ASSERT_TRUE(hashed);
  EXPECT_EQ(store::RunSync(utils::CheckPasswordOffThread("from a pool", *hashed, "")),
            PasswordCheck::Match);
  EXPECT_EQ(store::RunSync(utils::CheckPasswordOffThread("not it", *hashed, "")),
            PasswordCheck::Mismatch);
}

// Jobs started together, far faster than one hash: the queue takes its number and
// refuses the rest at once; new hashes leave places to checks.
TEST(Password, TheHashingQueueIsBounded) {
  const auto stored = utils::HashPassword("queued password");
  ASSERT_TRUE(stored);
  constexpr int kJobs = utils::kHashJobs;
  struct Count {
    int done = 0, busy = 0;
  };
  // Starts n jobs on a loop of its own and returns once all have answered. The completion handlers
  // run inside io.run() on this thread, so the counts need no lock.
  auto run = [&](auto start, int n) {
    boost::asio::io_context io;
    Count count;
    for (int i = 0; i < n; ++i)
      boost::asio::co_spawn(io, start(), [&](std::exception_ptr, auto result) {
        // An empty result must be a refusal for lack of room; a hashing failure would also land
        // here, and the check on busy tells them apart.
        ++(result ? count.done : count.busy);
        if (!result) {
          EXPECT_TRUE(result.error().busy);
        }
      });
    io.run();
    return count;
  };
  auto checks =
      run([&] { return utils::CheckPasswordOffThread("queued password", *stored, ""); }, 3 * kJobs);
  EXPECT_EQ(checks.done, kJobs);
  EXPECT_EQ(checks.busy, 2 * kJobs);
  // The first batch has been answered by now. New hashes stop kHashPlacesForChecks short of the
  // full queue, so even a flood of them leaves room for checks.
  auto hashes = run([] { return utils::HashPasswordOffThread("queued password"); }, 3 * kJobs);
  EXPECT_EQ(hashes.done, kJobs - utils::kHashPlacesForChecks);
  EXPECT_EQ(hashes.busy, 3 * kJobs - hashes.done);
}

}  // namespace
