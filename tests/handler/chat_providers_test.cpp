// Providers of every kind, each served by the fake upstream in its own form: the frames
// the browser sees and what is recorded, key failover per provider, routing by model.
#include <gtest/gtest.h>

#include "support/chat_fixture.hpp"
#include "types/texts.hpp"

namespace {

using chattest::ChatEngine;
using fake::Kind;
using fake::Refusal;
using Frames = std::vector<std::string>;

Frames Concat(std::initializer_list<Frames> parts) {
  Frames all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Frames Notice(std::string_view text) { return {"start", "middle:" + std::string(text), "end"}; }

std::string Replies(const std::string& chat_id) {
  std::string all;
  for (const auto& r : testdb::Rows("SELECT content FROM quillon_chat_history WHERE type = "
                                    "'reply' AND chat_id = '" +
                                    chat_id + "'"))
    all += "[" + r.at(0) + "]";
  return all;
}

void AddProviderKey(const std::string& value, const std::string& provider,
                    int64_t last_used_at = 0) {
  testdb::Exec(
      "INSERT INTO quillon_api_keys (user_id, value, last_used_at, provider) VALUES (0, '" + value +
      "', " + std::to_string(last_used_at) + ", '" + provider + "')");
}

std::string KeyCount(const std::string& provider) {
  return testdb::Scalar("SELECT COUNT(*) FROM quillon_api_keys WHERE provider = '" + provider +
                        "'");
}

// A provider of the kind on the fake, claiming one model and one prefix.
types::Provider TeamProvider(Kind kind, uint16_t port) {
  const std::string root = "http://127.0.0.1:" + std::to_string(port);
  return {.Name = "team",
          .Kind = std::string(fake::KindName(kind)),
          .BaseUrl = kind == Kind::OpenAI ? root + "/v1" : root,
          .Proxy = "",
          .Models = {"team-model", "team-"}};
}

class ProviderChat : public ChatEngine, public testing::WithParamInterface<Kind> {
 protected:
  ProviderChat() { providers = {TeamProvider(GetParam(), fake.Port())}; }
  void SetUp() override {
    ChatEngine::SetUp();
    if (IsSkipped()) return;
    const Kind kind = GetParam();
    fake.SetScript([kind](const fake::RecordedRequest&) { return fake::Stream({}, kind); });
    AddProviderKey("team-key-1", "team", 0);
    AddProviderKey("team-key-2", "team", 10);
  }
  Kind kind() const { return GetParam(); }
  std::unique_ptr<testkit::ChatSocket> OpenTeam(const std::string& session,
                                                const std::string& chat_id,
                                                const std::string& model = "team-model") {
    return Open(session, chat_id, std::to_string(role_id), model);
  }
};

std::string NameOf(const testing::TestParamInfo<Kind>& info) {
  return std::string(fake::KindName(info.param));
}

// The table of stream shapes, the same for every kind; after each case a usual prompt on
// the same socket shows that the socket is free again.
TEST_P(ProviderChat, StreamShapesGiveTheirFramesAndRecords) {
  struct Case {
    const char* name;
    fake::Scenario answer;
    Frames frames;
    std::string stored;  // the reply row, bracketed; empty: nothing recorded
  };
  using fake::Stream;
  const Frames failure = chattest::FailureNotices();
  const std::vector<Case> cases = {
      {"pieces", Stream({}, kind()), chattest::UsualFrames(), "[Hello world!]"},
      {"the whole answer at the finish",
       Stream({.pieces = {}, .finish_content = "Done."}, kind()),
       {"start", "middle:Done.", "end"},
       "[Done.]"},
      {"cut stream", Stream({.break_after = 2}, kind()),
       Concat({{"start", "middle:Hello", "middle: world"},
               Notice(types::text::kInterrupted),
               {"end"}}),
       "[Hello world]"},
      {"stall", Stream({.stall_after = 1}, kind()),
       Concat({{"start", "middle:Hello"}, failure, {"end"}}), "[Hello]"},
      {"undecodable line", Stream({.undecodable_after = 1}, kind()),
       Concat({{"start", "middle:Hello"}, failure, {"end"}}), "[Hello]"},
      {"error reported in the stream", Stream({.error_after = 1}, kind()),
       Concat({{"start", "middle:Hello"},
               Notice(std::string(types::text::kUpstreamPrefix) + "The server is overloaded"),
               {"end"}}),
       "[Hello]"},
      {"error document", fake::ErrorAnswer(kind(), Refusal::Other, "Bad model name"),
       Concat({Notice(std::string(types::text::kUpstreamPrefix) + "Bad model name"), {"end"}}), ""},
      {"context too long on a first prompt", fake::ErrorAnswer(kind(), Refusal::ContextTooLong),
       Concat({Notice(types::text::kContextTooLong), {"end"}}), ""},
      {"gateway error page", fake::HtmlError(502), failure, ""},
  };
  auto user = AddUser({.calls = 100});
  auto session = Login(user);
  int64_t calls = 100;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string chat_id = "chat-" + std::to_string(i);
    fake.Push(c.answer);
    auto socket = OpenTeam(session, chat_id);
    socket->Send("hi");
    EXPECT_EQ(socket->Read(c.frames.size()), c.frames) << c.name;
    EXPECT_EQ(Replies(chat_id), c.stored) << c.name;
    if (!c.stored.empty()) --calls;
    EXPECT_EQ(Calls(user), calls) << c.name;

    socket->Send("again");
    EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames()) << c.name;
    --calls;
  }
  // Every request went to the provider in its kind's form, none to the default address.
  for (const auto& r : fake.Requests()) {
    EXPECT_EQ(r.AskedAs(), kind()) << r.target;
    EXPECT_TRUE(r.Key().starts_with("team-key-")) << r.Key();
  }
}

// Overload and rate limit rest the key for the prompt and try the provider's next one; the
// user sees only the answer of the key that served.
TEST_P(ProviderChat, OverloadAndRateLimitFailOverToTheProvidersNextKey) {
  auto user = AddUser();
  auto session = Login(user);
  int n = 0;
  for (Refusal refusal : {Refusal::Overload, Refusal::RateLimit}) {
    fake.Push(fake::ErrorAnswer(kind(), refusal));
    auto socket = OpenTeam(session, "chat-" + std::to_string(n++));
    socket->Send("hi");
    EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  }
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // In least-recently-used order, the refused key at the back of the turn.
  EXPECT_EQ(requests[0].Key(), "team-key-1");
  EXPECT_EQ(requests[1].Key(), "team-key-2");
  EXPECT_EQ(requests[2].Key(), "team-key-1");
  EXPECT_EQ(requests[3].Key(), "team-key-2");
  // The default provider's key was never used.
  EXPECT_EQ(testdb::Scalar("SELECT last_used_at FROM quillon_api_keys WHERE provider = ''"), "0");

  // With every key refused, the user is told what the last one was told.
  fake.ForKey("team-key-1", fake::ErrorAnswer(kind(), Refusal::RateLimit));
  fake.ForKey("team-key-2", fake::ErrorAnswer(kind(), Refusal::RateLimit));
  auto socket = OpenTeam(session, "chat-refused");
  socket->Send("hi");
  EXPECT_EQ(socket->ReadThroughEnd(2), Concat({Notice(types::text::kQuota), {"end"}}));
  EXPECT_EQ(Calls(user), 8);
}

// A stored context too long for the model is cut to its last three messages and the
// prompt sent again.
TEST_P(ProviderChat, ContextTooLongCutsTheContextAndRetries) {
  auto user = AddUser();
  auto session = Login(user);
  auto socket = OpenTeam(session, "chat-1");
  for (const char* prompt : {"one", "two"}) {
    socket->Send(prompt);
    ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  }
  ASSERT_EQ(server->FindContext({user, "chat-1"})->size(), 6u);
  fake.Push(fake::ErrorAnswer(kind(), Refusal::ContextTooLong));
  socket->Send("three");
  EXPECT_EQ(socket->ReadThroughEnd(2),
            Concat({Notice(types::text::kContextCut), chattest::UsualFrames()}));
  EXPECT_EQ(fake.Requests().size(), 4u);
  EXPECT_EQ(server->FindContext({user, "chat-1"})->size(), 5u);  // three kept, then the exchange
  EXPECT_EQ(fake.Requests().back().LastMessage(), "three");
}

// Where the stream reports its token counts, those are recorded, not the server's own.
TEST_P(ProviderChat, ReportedUsageIsRecorded) {
  fake.SetScript([k = kind()](const fake::RecordedRequest&) {
    return fake::Stream({.usage = std::pair<int64_t, int64_t>{321, 45}}, k);
  });
  auto user = AddUser();
  auto socket = Open(Login(user), "chat-1", std::to_string(role_id), "team-model");
  socket->Send("hi there");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(testdb::Rows("SELECT type, tokens FROM quillon_chat_history ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"prompt", "321"}, {"reply", "45"}}));
}

// The kinds that speak chat completions, the only ones with a deactivated-key answer.
class CompletionsKindChat : public ProviderChat {};

// A deactivated key is removed from its provider's keys only.
TEST_P(CompletionsKindChat, ADeactivatedKeyLeavesItsProviderOnly) {
  AddKey("team-key-1");  // the same text among the default provider's keys
  fake.Push(fake::ErrorDocument(fake::kDeactivated, 401));
  auto team = OpenTeam(Login(AddUser({.name = "bob"})), "chat-2");
  team->Send("hi");
  EXPECT_EQ(team->ReadThroughEnd(2), Concat({Notice(types::text::kKeyDeactivated), {"end"}}));
  EXPECT_EQ(KeyCount("team"), "1");
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_api_keys WHERE value = 'team-key-1'"),
            "1");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProviderChat, testing::ValuesIn(fake::kKinds), NameOf);
INSTANTIATE_TEST_SUITE_P(Kinds, CompletionsKindChat, testing::Values(Kind::OpenAI, Kind::Azure),
                         NameOf);

// Which address a prompt goes to, by its model: a claimed name, a prefix, or nothing.
class ProviderRouting : public ChatEngine {
 protected:
  ProviderRouting() {
    providers = {TeamProvider(Kind::Anthropic, fake.Port()),
                 {.Name = "gem",
                  .Kind = "gemini",
                  .BaseUrl = "http://127.0.0.1:" + std::to_string(fake.Port()),
                  .Proxy = "",
                  .Models = {"team-special-", "gemini-1.5-pro"}},
                 {.Name = "az",
                  .Kind = "azure",
                  .BaseUrl = "http://127.0.0.1:" + std::to_string(fake.Port()) + "/",
                  .Proxy = "",
                  .Models = {"az-deploy"}}};
  }
};

TEST_F(ProviderRouting, EachModelGoesToTheProviderThatClaimsIt) {
  AddProviderKey("team-key", "team");
  AddProviderKey("gem-key", "gem");
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Stream({}, r.AskedAs()); });
  struct Case {
    std::string model;
    Kind kind;
    std::string key;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"team-model", Kind::Anthropic, "team-key", "/v1/messages"},
      {"team-other", Kind::Anthropic, "team-key", "/v1/messages"},
      // The longer prefix wins.
      {"team-special-1", Kind::Gemini, "gem-key",
       "/v1beta/models/team-special-1:streamGenerateContent?alt=sse"},
      {"gemini-1.5-pro", Kind::Gemini, "gem-key",
       "/v1beta/models/gemini-1.5-pro:streamGenerateContent?alt=sse"},
      // Claimed by nobody: the chat row's address with the default provider's key.
      {"gpt-3.5-turbo", Kind::OpenAI, chattest::kPoolKey, "/v1/chat/completions"},
      {"team", Kind::OpenAI, chattest::kPoolKey, "/v1/chat/completions"},
  };
  auto session = Login(AddUser({.calls = 100}));
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto socket = Open(session, "chat-" + std::to_string(i), std::to_string(role_id), c.model);
    socket->Send("hi");
    EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames()) << c.model;
    auto r = fake.Requests().back();
    EXPECT_EQ(r.AskedAs(), c.kind) << c.model;
    EXPECT_EQ(r.Key(), c.key) << c.model;
    EXPECT_EQ(r.target, c.target) << c.model;
  }
  // The default address gets today's body, without a request for counts.
  EXPECT_EQ(nlohmann::json::parse(fake.Requests().back().body).contains("stream_options"), false);
}

// A user's own key is a key of the default provider: a provider's model is asked with the
// provider's pool key, and with none the user hears that no key is available.
TEST_F(ProviderRouting, AUsersOwnKeyServesOnlyTheDefaultProvider) {
  auto config = chattest::DefaultChatConfig();
  config.ApiKey = "sk-own-key-0123";
  auto session = Login(AddUser({.config = config}));
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Stream({}, r.AskedAs()); });
  auto own = Open(session, "chat-1", std::to_string(role_id), "gpt-3.5-turbo");
  own->Send("hi");
  EXPECT_EQ(own->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(fake.Requests().back().Key(), "sk-own-key-0123");

  auto team = Open(session, "chat-2", std::to_string(role_id), "team-model");
  team->Send("hi");
  EXPECT_EQ(team->Read(6), chattest::FailureNotices());
  EXPECT_EQ(fake.Requests().size(), 1u);
}

// What each kind is sent: its address, its key header and the conversation in its form.
TEST_F(ProviderRouting, EachKindIsSentTheConversationInItsForm) {
  AddProviderKey("team-key", "team");
  AddProviderKey("gem-key", "gem");
  AddProviderKey("az-key", "az");
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Stream({}, r.AskedAs()); });
  auto session = Login(AddUser());
  for (const char* model : {"team-model", "gemini-1.5-pro", "az-deploy"}) {
    auto socket = Open(session, std::string("chat-") + model, std::to_string(role_id), model);
    socket->Send("hi");
    ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  }
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headers.at("x-api-key"), "team-key");
  EXPECT_EQ(requests[0].headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(
      requests[0].body,
      R"({"model":"team-model","max_tokens":256,"temperature":0.7,"stream":true,)"
      R"("system":"You are a programmer.","messages":[{"role":"assistant","content":"Ready."},)"
      R"({"role":"user","content":"hi"}]})");
  EXPECT_EQ(requests[1].headers.at("x-goog-api-key"), "gem-key");
  EXPECT_EQ(requests[1].body, R"({"contents":[{"role":"model","parts":[{"text":"Ready."}]},)"
                              R"({"role":"user","parts":[{"text":"hi"}]}],)"
                              R"("systemInstruction":{"parts":[{"text":"You are a programmer."}]},)"
                              R"("generationConfig":{"temperature":0.7,"maxOutputTokens":256}})");
  // Azure: the deployment in the address, the key in its own header, today's body asking for
  // the token counts.
  EXPECT_EQ(requests[2].target,
            "/openai/deployments/az-deploy/chat/completions?api-version=2024-10-21");
  EXPECT_EQ(requests[2].headers.at("api-key"), "az-key");
  EXPECT_EQ(requests[2].headers.count("authorization"), 0u);
  EXPECT_EQ(
      requests[2].body,
      R"({"model":"az-deploy","temperature":0.7,"max_tokens":256,"stream":true,"messages":[)"
      R"({"role":"system","content":"You are a programmer."},{"role":"assistant","content":"Ready."},)"
      R"({"role":"user","content":"hi"}],"stream_options":{"include_usage":true}})");
}

}  // namespace
