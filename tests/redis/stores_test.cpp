// The shared stores in both forms, memory and Redis, against the same expectations;
// then what only the Redis form does: expiries, prefixes, two instances sharing one
// server, and a server that goes away and comes back.
#include <gtest/gtest.h>

#include <mutex>

#include "redis/client.hpp"
#include "redis/test_loop.hpp"
#include "shared_state/redis_signals.hpp"
#include "shared_state/shared_state.hpp"
#include "support/private_redis.hpp"

namespace shared_state {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of Signal.
// It makes failed comparisons of signals readable.
void PrintTo(const Signal& s, std::ostream* os) {
  *os << "{kind " << static_cast<int>(s.kind) << ", user " << s.user << ", chat \"" << s.chat
      << "\", session \"" << s.session << "\"}";
}
}  // namespace shared_state

namespace {

using redistest::WaitUntil;
using chat::ConversationStore;
using shared_state::Signal;
using Context = ConversationStore::Context;

// KeysExpiries spells out full key names that begin with this prefix, so the two must change
// together.
constexpr const char* kPrefix = "test:";

using redistest::Fast;

// Only the id and the user vary, so two calls with the same arguments compare equal and a test can
// check a whole session that it read back.
types::ChatSession Session(std::string id, uint64_t user) {
  return types::ChatSession{std::move(id), "203.0.113.7", "alice", user, "", ""};
}

// Roles alternate, starting with the user: Messages(3, "a") is user a0, assistant a1, user a2.
Context Messages(int n, const std::string& tag = "m") {
  Context c;
  for (int i = 0; i < n; ++i) c.push_back({i % 2 ? "assistant" : "user", tag + std::to_string(i)});
  return c;
}

// What one instance holds: its client and the stores on it, and the signals it heard.
struct Instance {
  // The client is made first because the stores and the signals are built on *client.
  Instance(redistest::TestLoop& loop, const redis::Options& options,
           shared_state::LoginAttempts::Limits limits) {
    client = std::make_unique<redis::Client>(loop.Executor(), options);
    sessions = shared_state::NewRedisSessionStore(*client, kPrefix);
    contexts = shared_state::NewRedisConversationStore(*client, kPrefix, std::chrono::seconds(600));
    attempts = shared_state::NewRedisLoginAttempts(*client, kPrefix, limits);
    auto s = std::make_unique<shared_state::RedisSignals>(
        *client, loop.Executor(), options, kPrefix, [this](const Signal& s) { Record(s); });
    // The concrete pointer is taken before ownership moves to the base class pointer, since
    // Ready() calls Listening() through it.
    redis_signals = s.get();
    signals = std::move(s);
  }
  // The memory form leaves client and redis_signals null, which Ready() takes as ready at once.
  explicit Instance(shared_state::LoginAttempts::Limits limits) {
    sessions = shared_state::NewMemorySessionStore();
    contexts = shared_state::NewMemoryConversationStore(100);
    attempts = shared_state::NewMemoryLoginAttempts(limits);
    signals = shared_state::NewLocalSignals([this](const Signal& s) { Record(s); });
  }
  // The signals go first because their callback writes to heard under lock. Both are declared
  // after signals, so plain member destruction would end them while the callback could still run.
  // The stores follow, and the client they were built on is destroyed after this body.
  ~Instance() {
    signals.reset();
    attempts.reset();
    contexts.reset();
    sessions.reset();
  }
  // Both conditions are needed: a connected client serves the stores, but signals from another
  // instance arrive only while listening. With no client the test stops early, so the null
  // redis_signals is not touched.
  bool Ready() const { return !client || (client->Connected() && redis_signals->Listening()); }
  // May run on a loop thread while the test thread polls Heard(), hence the lock.
  void Record(const Signal& s) {
    std::lock_guard guard(lock);
    heard.push_back(s);
  }
  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<Signal> Heard() {
    std::lock_guard guard(lock);
    return heard;
  }

  std::unique_ptr<redis::Client> client;
  std::unique_ptr<shared_state::SessionStore> sessions;
  std::unique_ptr<ConversationStore> contexts;
  std::unique_ptr<shared_state::LoginAttempts> attempts;
  std::unique_ptr<shared_state::Signals> signals;
  // Not owning: it points at the object held by signals and is valid only as long as that is.
  shared_state::RedisSignals* redis_signals = nullptr;
  std::mutex lock;
  std::vector<Signal> heard;
};

// The limits differ so that one test can reach them one after another. The window is short enough
// to wait out, but the failures meant to count together must all fall inside it.
const shared_state::LoginAttempts::Limits kLimits{.pair_failures = 2,
                                                  .group_failures = 4,
                                                  .name_failures = 5,
                                                  .window = std::chrono::milliseconds(400),
                                                  .max_keys = 100};

// ---- both forms ----

class SharedStores : public ::testing::TestWithParam<bool> {
 protected:
  // The server has to run before the instance is made, because Fast() reads its port. In the
  // memory form the final wait returns on its first check.
  void SetUp() override {
    if (GetParam()) {
      server = std::make_unique<testsupport::PrivateRedis>();
      instance = std::make_unique<Instance>(loop, Fast(*server), kLimits);
    } else {
      instance = std::make_unique<Instance>(kLimits);
    }
    ASSERT_TRUE(WaitUntil([&] { return instance->Ready(); }));
  }
  // Blocks the test thread until the coroutine has finished on the loop, so the steps of a test
  // happen strictly in order.
  template <class T>
  T Run(boost::asio::awaitable<T> task) {
    return loop.Run(std::move(task));
  }

  // Declared in order of dependence: destruction runs backwards, so the instance goes while its
  // server and loop still exist.
  redistest::TestLoop loop;
  std::unique_ptr<testsupport::PrivateRedis> server;
  std::unique_ptr<Instance> instance;
};

TEST_P(SharedStores, Sessions) {
  auto& s = *instance->sessions;
  // Results have two layers: the outer one tells whether the store could answer, the inner
  // optional whether the id was found. An unknown id is therefore a success that holds nullopt.
  EXPECT_EQ(Run(s.Find("nobody")).value(), std::nullopt);
  ASSERT_TRUE(Run(s.Put(Session("sid-1", 7), std::chrono::seconds(60))));
  EXPECT_EQ(Run(s.Find("sid-1")).value(), Session("sid-1", 7));
  ASSERT_TRUE(Run(s.Put(Session("sid-1", 8), std::chrono::seconds(60))));
  EXPECT_EQ(Run(s.Find("sid-1")).value()->UserId, 8u);
  ASSERT_TRUE(Run(s.Remove("sid-1")));
  // Removing an id that is already gone succeeds as well.
  ASSERT_TRUE(Run(s.Remove("sid-1")));
  EXPECT_EQ(Run(s.Find("sid-1")).value(), std::nullopt);
}

TEST_P(SharedStores, ContextsPerUserAndChat) {
  auto& c = *instance->contexts;
  // Both use the same chat id, so only the user keeps the two contexts apart.
  const types::ChatKey alice{1, "chat-1"}, bob{2, "chat-1"};
  EXPECT_EQ(Run(c.Find(alice)).value(), std::nullopt);
  ASSERT_TRUE(Run(c.Store(alice, Messages(5, "a"))));
  ASSERT_TRUE(Run(c.Store(bob, Messages(2, "b"))));
  EXPECT_EQ(Run(c.Find(alice)).value(), Messages(5, "a"));
  EXPECT_EQ(Run(c.Find(bob)).value(), Messages(2, "b"));

  // Cut to the last three; a second cut to three changes nothing.
  EXPECT_TRUE(Run(c.Cut(alice, 3)).value());
  const Context five = Messages(5, "a");
  const Context last3(five.begin() + 2, five.end());
  EXPECT_EQ(Run(c.Find(alice)).value(), last3);
  EXPECT_FALSE(Run(c.Cut(alice, 3)).value());
  // A chat that does not exist is not an error; the answer is just that nothing was cut.
  EXPECT_FALSE(Run(c.Cut({1, "none"}, 3)).value());

  ASSERT_TRUE(Run(c.Drop(alice)));
  EXPECT_EQ(Run(c.Find(alice)).value(), std::nullopt);
  EXPECT_EQ(Run(c.Find(bob)).value(), Messages(2, "b"));
}

TEST_P(SharedStores, LoginAttemptsByPairAddressAndName) {
  auto& a = *instance->attempts;
  using Standing = shared_state::LoginAttempts::Standing;
  auto standing = [&](const char* name, const char* group) {
    return Run(a.Check(name, group)).value();
  };
  // Whole values are compared, so expecting one flag also demands that the others are at their
  // defaults.
  const Standing open{}, refused{.refused = true}, attacked{.name_under_attack = true};
  const Standing group_at_limit{.group_at_limit = true};
  ASSERT_TRUE(Run(a.Failed("alice", "198.51.100.1")));
  EXPECT_EQ(standing("alice", "198.51.100.1"), open);
  ASSERT_TRUE(Run(a.Failed("alice", "198.51.100.1")));
  // The pair is refused; the name from elsewhere and other names from there are not.
  EXPECT_EQ(standing("alice", "198.51.100.1"), refused);
  EXPECT_EQ(standing("alice", "192.0.2.9"), open);
  EXPECT_EQ(standing("bob", "198.51.100.1"), open);
  // A success clears its own pair only.
  ASSERT_TRUE(Run(a.Succeeded("alice", "192.0.2.9")));
  EXPECT_EQ(standing("alice", "198.51.100.1"), refused);
  ASSERT_TRUE(Run(a.Succeeded("alice", "198.51.100.1")));
  EXPECT_EQ(standing("alice", "198.51.100.1"), open);

  // An address across names.
  ASSERT_TRUE(Run(a.Failed("carol", "198.51.100.1")));
  // The fourth failure from this address: two by alice, one each by carol and dave, which reaches
  // group_failures. Alice's two still count, so her success above cleared the pair but not the
  // address.
  ASSERT_TRUE(Run(a.Failed("dave", "198.51.100.1")));
  EXPECT_EQ(standing("erin", "198.51.100.1"), group_at_limit);
  // A name across addresses: past its limit it is under attack.
  for (const char* group : {"192.0.2.1", "192.0.2.2", "192.0.2.3"})
    ASSERT_TRUE(Run(a.Failed("alice", group)));
  // Alice now has 2 + 3 = 5 failures, which equals name_failures and is still open; the sixth,
  // below, tips it. The pair and address limits, by contrast, take effect when they are reached.
  // The address asked about has no failures of its own, so only the name's count can show.
  EXPECT_EQ(standing("alice", "192.0.2.8"), open);
  ASSERT_TRUE(Run(a.Failed("alice", "192.0.2.4")));
  EXPECT_EQ(standing("alice", "192.0.2.8"), attacked);

  // Where a name signed in.
  EXPECT_FALSE(Run(a.Known("admin", "2001:db8:1:2::/64")).value());
  ASSERT_TRUE(Run(a.Remember("admin", "2001:db8:1:2::/64")));
  EXPECT_TRUE(Run(a.Known("admin", "2001:db8:1:2::/64")).value());
  // What is remembered belongs to one name and one network: neither the neighbouring network nor
  // another name benefits.
  EXPECT_FALSE(Run(a.Known("admin", "2001:db8:1:3::/64")).value());
  EXPECT_FALSE(Run(a.Known("other", "2001:db8:1:2::/64")).value());

  // The windows, opened by the first failures, end.
  EXPECT_TRUE(
      WaitUntil([&] { return standing("erin", "198.51.100.1") == open; }, std::chrono::seconds(3)));
  // The name's window opened with the same first failure as the address's, so it has ended too and
  // needs no second wait.
  EXPECT_EQ(standing("alice", "192.0.2.8"), open);
}

TEST_P(SharedStores, RegistrationsPerAddress) {
  auto limit = GetParam() ? shared_state::NewRedisRegistrationLimit(
                                *instance->client, kPrefix,
                                {.per_window = 2, .window = std::chrono::milliseconds(400)})
                          : shared_state::NewMemoryRegistrationLimit(
                                {.per_window = 2, .window = std::chrono::milliseconds(400)});
  EXPECT_TRUE(Run(limit->Admit("198.51.100.1")).value());
  EXPECT_TRUE(Run(limit->Admit("198.51.100.1")).value());
  EXPECT_FALSE(Run(limit->Admit("198.51.100.1")).value());
  EXPECT_TRUE(Run(limit->Admit("198.51.100.2")).value());
  // A registration given back (its hashing was busy) frees its place.
  ASSERT_TRUE(Run(limit->Refund("198.51.100.1")));
  // This also shows that the refused third call took no place: had it counted, the refund would
  // only bring three down to two, still at the limit.
  EXPECT_TRUE(Run(limit->Admit("198.51.100.1")).value());
  EXPECT_FALSE(Run(limit->Admit("198.51.100.1")).value());
  // The poll calls Admit itself, every 10 ms or so, so refused calls must not extend the window;
  // otherwise it would not end while polling goes on.
  EXPECT_TRUE(WaitUntil([&] { return Run(limit->Admit("198.51.100.1")).value(); },
                        std::chrono::seconds(3)));
}

TEST_P(SharedStores, SignalsActHereAtOnce) {
  ASSERT_TRUE(Run(instance->signals->Send(Signal::StopChat({3, "c"}))));
  ASSERT_TRUE(Run(instance->signals->Send(Signal::CloseSession("sid"))));
  // Read without waiting: by the time Send has finished, the sender's own handler must have run,
  // and in the order of sending.
  EXPECT_EQ(instance->Heard(),
            (std::vector<Signal>{Signal::StopChat({3, "c"}), Signal::CloseSession("sid")}));
}

INSTANTIATE_TEST_SUITE_P(Forms, SharedStores, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Redis" : "Memory"; });

// ---- Redis only ----

class RedisStores : public ::testing::Test {
 protected:
  // Both instances use the same server and prefix, so they see the same keys, yet each has its own
  // client and its own list of heard signals.
  void SetUp() override {
    a = std::make_unique<Instance>(loop, Fast(server), kLimits);
    b = std::make_unique<Instance>(loop, Fast(server), kLimits);
    ASSERT_TRUE(WaitUntil([&] { return a->Ready() && b->Ready(); }));
  }
  template <class T>
  T Run(boost::asio::awaitable<T> task) {
    return loop.Run(std::move(task));
  }
  // Redis answers -1 for a key without an expiry and -2 for a missing key, so both cases fail the
  // checks made on the result.
  int Ttl(const std::string& key) { return std::stoi(server.Cli({"TTL", key})); }

  redistest::TestLoop loop;
  testsupport::PrivateRedis server;
  std::unique_ptr<Instance> a, b;
};

TEST_F(RedisStores, KeysExpiries) {
  ASSERT_TRUE(Run(a->sessions->Put(Session("sid-9", 1), std::chrono::seconds(86400))));
  // The listing holds a single name, so storing a session leaves no other key behind.
  EXPECT_EQ(server.Cli({"KEYS", "*"}), "test:session:sid-9");
  EXPECT_NEAR(Ttl("test:session:sid-9"), 86400, 5);

  // A context's expiry starts again with every use.
  ASSERT_TRUE(Run(a->contexts->Store({4, "c:x"}, Messages(2))));
  const std::string key = "test:context:4:c:x";
  EXPECT_NEAR(Ttl(key), 600, 5);
  // Shortened by hand, because otherwise a renewal by the Find below could not be told from the
  // expiry set by Store.
  server.Cli({"EXPIRE", key, "30"});
  ASSERT_TRUE(Run(a->contexts->Find({4, "c:x"})).value());
  EXPECT_NEAR(Ttl(key), 600, 5);
  // The chat id "c:x" of user 4 is not chat "x" of a user "4:c".
  EXPECT_EQ(Run(a->contexts->Find({4, "c"})).value(), std::nullopt);

  // One failure writes three counters: by name, by address and by pair. They are read with PTTL
  // because whole seconds are too coarse for a window of 400 ms.
  ASSERT_TRUE(Run(a->attempts->Failed("alice", "198.51.100.1")));
  EXPECT_GT(std::stoi(server.Cli({"PTTL", "test:login:name:alice"})), 0);
  EXPECT_GT(std::stoi(server.Cli({"PTTL", "test:login:addr:198.51.100.1"})), 0);
  EXPECT_GT(std::stoi(server.Cli({"PTTL", "test:login:pair:198.51.100.1|alice"})), 0);
  ASSERT_TRUE(Run(a->attempts->Remember("alice", "198.51.100.1")));
  // A remembered sign-in is kept for 90 days, independent of the short window of the failure
  // counters.
  EXPECT_NEAR(Ttl("test:login:known:alice"), 90 * 86400, 5);

  types::Session cookie;
  cookie.MaxAge = 3600;
  EXPECT_EQ(shared_state::SessionLifetime(cookie), std::chrono::seconds(3600));
  cookie.MaxAge = 0;  // a browser-session cookie: as long as a signed cookie is accepted
  EXPECT_EQ(shared_state::SessionLifetime(cookie), std::chrono::days(30));
  // 400 days is over the upper bound, so the result is 30 days, whereas the 3600 seconds above
  // were used as given.
  cookie.MaxAge = 400 * 86400;
  EXPECT_EQ(shared_state::SessionLifetime(cookie), std::chrono::days(30));
}

TEST_F(RedisStores, TwoInstancesShareOneServer) {
  ASSERT_TRUE(Run(a->sessions->Put(Session("sid-a", 5), std::chrono::seconds(60))));
  EXPECT_EQ(Run(b->sessions->Find("sid-a")).value(), Session("sid-a", 5));
  ASSERT_TRUE(Run(b->sessions->Remove("sid-a")));
  EXPECT_EQ(Run(a->sessions->Find("sid-a")).value(), std::nullopt);

  ASSERT_TRUE(Run(a->contexts->Store({5, "chat"}, Messages(4))));
  EXPECT_EQ(Run(b->contexts->Find({5, "chat"})).value(), Messages(4));

  // Guesses spread over the instances count together.
  ASSERT_TRUE(Run(a->attempts->Failed("carol", "192.0.2.1")));
  ASSERT_TRUE(Run(b->attempts->Failed("carol", "192.0.2.1")));
  // One failure on each instance makes 2, the value of pair_failures, so neither could refuse on
  // its own count alone.
  EXPECT_TRUE(Run(b->attempts->Check("carol", "192.0.2.1")).value().refused);

  // A signal acts once on the sender at once and once on the other instance.
  ASSERT_TRUE(Run(a->signals->Send(Signal::StopChat({5, "chat"}))));
  // Fixes the order for the comparison below: b must have heard the stop before it sends its own
  // signals, or its list could begin with one of those.
  ASSERT_TRUE(WaitUntil([&] { return b->Heard().size() == 1; }));
  ASSERT_TRUE(Run(b->signals->Send(Signal::StopEveryUsersChat("chat"))));
  ASSERT_TRUE(Run(b->signals->Send(Signal::CloseSession("sid-a"))));
  ASSERT_TRUE(WaitUntil([&] { return a->Heard().size() == 3 && b->Heard().size() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no echo follows
  const std::vector<Signal> all{Signal::StopChat({5, "chat"}), Signal::StopEveryUsersChat("chat"),
                                Signal::CloseSession("sid-a")};
  EXPECT_EQ(a->Heard(), all);
  EXPECT_EQ(b->Heard(), all);
}

TEST_F(RedisStores, ServerGoneThenBack) {
  ASSERT_TRUE(Run(a->sessions->Put(Session("sid-1", 1), std::chrono::seconds(60))));
  server.Kill();

  // An error, unlike the nullopt for an unknown id: a caller can tell a store that cannot answer
  // from a session that does not exist.
  EXPECT_FALSE(Run(a->sessions->Find("sid-1")));
  EXPECT_FALSE(Run(a->sessions->Put(Session("sid-2", 1), std::chrono::seconds(60))));
  EXPECT_FALSE(Run(a->contexts->Find({1, "c"})));
  EXPECT_FALSE(Run(a->contexts->Store({1, "c"}, Messages(2))));
  EXPECT_FALSE(Run(a->attempts->Check("alice", "192.0.2.1")));
  // A stop still reaches this instance's own chats; the error says the others did not hear.
  auto sent = Run(a->signals->Send(Signal::StopChat({1, "c"})));
  EXPECT_FALSE(sent);
  EXPECT_EQ(a->Heard(), std::vector<Signal>{Signal::StopChat({1, "c"})});

  server.Start();  // empty: what it held is gone
  // The same two instances are used again, so their clients and listeners must have reconnected by
  // themselves.
  ASSERT_TRUE(WaitUntil([&] { return a->Ready() && b->Ready(); }));
  // The call succeeds again but finds nothing, since the restarted server is empty.
  EXPECT_EQ(Run(a->sessions->Find("sid-1")).value(), std::nullopt);
  ASSERT_TRUE(Run(a->sessions->Put(Session("sid-3", 1), std::chrono::seconds(60))));
  EXPECT_EQ(Run(b->sessions->Find("sid-3")).value(), Session("sid-3", 1));
  ASSERT_TRUE(Run(b->signals->Send(Signal::CloseSession("sid-3"))));
  // The first entry is a's own stop from the outage; the second can only have come from b, so a is
  // receiving signals again.
  EXPECT_TRUE(WaitUntil([&] { return a->Heard().size() == 2; }));
}

TEST(SharedStateChoice, ByTheRedisTable) {
  redistest::TestLoop loop;
  types::AppConfig config;
  config.Chat.ContextCacheSize = 10;
  // No Redis address has been set yet, so the state is local and healthy without any wait.
  auto single = shared_state::NewSharedState(config, loop.Executor(), {});
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->Shared());
  EXPECT_TRUE(single->Healthy());

  testsupport::PrivateRedis server("pw");
  config.Redis.Addr = server.Addr();
  config.Redis.Password = "pw";
  config.Redis.DB = 1;
  auto shared = shared_state::NewSharedState(config, loop.Executor(), {});
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->Shared());
  // NewSharedState returns before the connection is up, so health has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return shared->Healthy(); }));
  ASSERT_TRUE(loop.Run(shared->sessions->Put(Session("sid", 1), std::chrono::seconds(60))));
  // Looking in database 1 shows that the configured number is used; the server was started with a
  // password, so that was passed on too.
  EXPECT_EQ(server.Cli({"KEYS", "*"}, 1), "vesperine:session:sid");

  config.Redis.Addr = "host:0";
  // An unusable address fails at creation instead of giving a state that would never become
  // healthy.
  EXPECT_FALSE(shared_state::NewSharedState(config, loop.Executor(), {}));
}

}  // namespace
