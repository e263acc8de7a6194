#pragma once
// The chat endpoints end to end: the in-process server with the chat routes, the fake
// upstream as the completions service, the real database, browser sockets on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "handler/chat_handler.hpp"
#include "store/model/records.hpp"
#include "support/chat_socket.hpp"
#include "support/chat_stack.hpp"
#include "support/fake_upstream.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"
#include "types/providers.hpp"
#include "types/settings.hpp"

namespace chattest {

inline constexpr const char* kRoleContext =
    R"([{"role":"system","content":"You are a programmer."},{"role":"assistant","content":"Ready."}])";

// Every test starts with this one key in the pool.
inline constexpr const char* kPoolKey = "sk-pool-key-0123456789";

types::ChatConfig DefaultChatConfig();

struct UserOptions {
  std::string name = "alice";
  int64_t calls = 10;
  bool status = true;
  int64_t expired_time = 0;
  std::string avatar = "/images/avatar/alice.png";
  types::ChatConfig config = DefaultChatConfig();
};

// Polls the condition for up to ten seconds.
bool Eventually(const std::function<bool()>& condition);

// The usual three pieces and their frames.
std::vector<std::string> UsualFrames();
// The two notices of a prompt that failed on our side or upstream.
std::vector<std::string> FailureNotices();

class ChatEngine : public DbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  uint64_t AddUser(const UserOptions& options = {});
  uint64_t AddRole(std::string key = "programmer", bool enable = true,
                   std::string context = kRoleContext);
  uint64_t AddKey(std::string value, int64_t last_used_at = 0, uint64_t owner = 0);
  void AddChat(const std::string& chat_id, uint64_t user_id, uint64_t role_id,
               const std::string& model, const std::string& title = "t");

  // A login of the chat front end: the session id in memory and the cookie login.
  std::string Login(uint64_t user_id);
  std::unique_ptr<testkit::ChatSocket> Open(const std::string& session_id,
                                            const std::string& chat_id, const std::string& role_id,
                                            const std::string& model = "gpt-3.5-turbo");
  // A logged-in user's socket on a new chat with the default role.
  std::unique_ptr<testkit::ChatSocket> OpenChat(uint64_t user_id, const std::string& chat_id);
  testkit::HttpResponse Get(const std::string& target);

  int64_t Calls(uint64_t user_id);
  // The request bodies the fake upstream received, parsed.
  std::vector<nlohmann::json> Bodies();

  fake::FakeUpstream fake;
  // What a test may change in its constructor, before the server starts.
  types::AppConfig server_config = testkit::TestConfig();
  std::optional<boost::beast::websocket::stream_base::timeout> socket_timeouts;
  // The "providers" settings the server starts with; none: every model goes to the fake's
  // chat-completions address.
  std::vector<types::Provider> providers;
  testkit::ChatStack handler;
  std::unique_ptr<testkit::TestServer> server;
  testkit::CookieJar jar;
  uint64_t role_id = 0;
};

}  // namespace chattest
