#include "core/config.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "support/captured_stderr.hpp"
#include "support/default_config_text.hpp"
#include "support/temp_dir.hpp"

namespace {

using testsupport::DefaultLayout;
using testsupport::ReadAll;
using testsupport::TempDir;
using testsupport::WriteAll;

TEST(Config, NewDefaultConfig) {
  auto c = core::NewDefaultConfig();
  EXPECT_EQ(c.Path, "");
  EXPECT_EQ(c.Listen, "0.0.0.0:5678");
  EXPECT_EQ(c.ProxyURL, "");
  EXPECT_EQ(c.MysqlDns, "");
  EXPECT_THAT(c.Session.SecretKey, testing::MatchesRegex("[0-9a-z]{64}"));
  EXPECT_EQ(c.Session.Name, "CHAT_SESSION_ID");
  EXPECT_EQ(c.Session.Path, "/");
  EXPECT_EQ(c.Session.Domain, "");
  EXPECT_EQ(c.Session.MaxAge, 86400);
  EXPECT_TRUE(c.Session.Secure);
  EXPECT_FALSE(c.Session.HttpOnly);
  EXPECT_EQ(c.Session.SameSite, 2);
  EXPECT_EQ(c.Manager.Username, "admin");
  EXPECT_EQ(c.Manager.Password, "");
  EXPECT_NE(core::NewDefaultConfig().Session.SecretKey, c.Session.SecretKey);
  EXPECT_EQ(core::EncodeConfig(c), DefaultLayout(c.Session.SecretKey));
}

TEST(Config, MissingFileIsCreated) {
  TempDir dir;
  const std::string path = dir.file("config.toml");
  testing::internal::CaptureStderr();
  auto c = core::LoadConfig(path);
  std::string err = testkit::CapturedStderr();
  ASSERT_TRUE(c) << c.error();
  EXPECT_THAT(err, testing::MatchesRegex(".*\tINFO\tcore/config\\.cpp:[0-9]+\tcreating new config "
                                         "file: " +
                                         path + "\n"));
  EXPECT_EQ(c->Path, path);
  std::string text = ReadAll(path);
  EXPECT_EQ(text, DefaultLayout(c->Session.SecretKey));
  EXPECT_THAT(c->Session.SecretKey, testing::MatchesRegex("[0-9a-z]{64}"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Owner only: it holds the session key and the administrator's password.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The returned record equals what the file holds, with Path set.
  auto again = core::LoadConfig(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->Path, "");
  types::AppConfig expected = *c;
  expected.Path = "";
  EXPECT_EQ(*again, expected);
  EXPECT_EQ(ReadAll(path), text);
}

TEST(Config, ModeIsOwnerOnlyWhateverTheUmaskOrTheOldFile) {
  TempDir dir;
  types::AppConfig c = core::NewDefaultConfig();
  c.Path = dir.file("c.toml");
  // A permissive umask, and a file that was readable by all before.
  mode_t old = ::umask(0);
  int fd = ::open(c.Path.c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto r = core::SaveConfig(c);
  ::umask(old);
  ASSERT_TRUE(r) << r.error();
  struct stat st {};
  ASSERT_EQ(::stat(c.Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Config, NewFileThatCannotBeWritten) {
  TempDir dir;
  const std::string path = dir.file("missing/config.toml");
  testing::internal::CaptureStderr();
  auto c = core::LoadConfig(path);
  testkit::CapturedStderr();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "open " + path + ": no such file or directory");
}

TEST(Config, RoundTrip) {
  TempDir dir;
  types::AppConfig c;
  c.Listen = "127.0.0.1:9000";
  c.ProxyURL = "http://user:p\"w\\d@proxy:8080";
  c.MysqlDns = "u:p@tcp(127.0.0.1:3306)/db?charset=utf8mb4&parseTime=True&loc=Local";
  c.Session = {"key\twith\ncontrol\x01", "NAME", "/app", "example.org", -1, false, true, 4};
  c.Manager = {"root", "中文密码"};
  c.Path = dir.file("c.toml");
  ASSERT_TRUE(core::SaveConfig(c));
  const std::string text = ReadAll(c.Path);
  EXPECT_THAT(text, testing::HasSubstr("  SecretKey = \"key\\twith\\ncontrol\\u0001\"\n"));
  EXPECT_THAT(text, testing::HasSubstr("ProxyURL = \"http://user:p\\\"w\\\\d@proxy:8080\"\n"));
  EXPECT_THAT(text, testing::HasSubstr("  MaxAge = -1\n"));

  auto loaded = core::LoadConfig(c.Path);
  ASSERT_TRUE(loaded) << loaded.error();
  types::AppConfig expected = c;
  expected.Path = "";
  EXPECT_EQ(*loaded, expected);
  EXPECT_EQ(core::EncodeConfig(*loaded), text);
}

TEST(Config, KeysMatchWithoutRegardToCase) {
  auto c = core::DecodeConfig(
      "listen = \"a:1\"\nPROXYURL = \"p\"\n[session]\nmaxage = 5\nsecure = true\n"
      "[MANAGER]\nusername = \"u\"\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->Listen, "a:1");
  EXPECT_EQ(c->ProxyURL, "p");
  EXPECT_EQ(c->Session.MaxAge, 5);
  EXPECT_TRUE(c->Session.Secure);
  EXPECT_EQ(c->Manager.Username, "u");

  // The exact name wins over a case-insensitive one.
  c = core::DecodeConfig("listen = \"lower\"\nListen = \"exact\"\nLISTEN = \"upper\"\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->Listen, "exact");
}

TEST(Config, OnlyListenGivesZeroSessionValues) {
  TempDir dir;
  const std::string path = dir.file("c.toml");
  WriteAll(path, "Listen = \"0.0.0.0:1\"\n");
  auto c = core::LoadConfig(path);
  ASSERT_TRUE(c) << c.error();
  types::AppConfig expected;
  expected.Listen = "0.0.0.0:1";
  EXPECT_EQ(*c, expected);
  EXPECT_EQ(c->Session.MaxAge, 0);
  EXPECT_FALSE(c->Session.Secure);
  EXPECT_EQ(c->Session.SameSite, 0);
  EXPECT_EQ(c->Session.Name, "");
  EXPECT_EQ(c->Session.SecretKey, "");
  EXPECT_EQ(ReadAll(path), "Listen = \"0.0.0.0:1\"\n");
}

TEST(Config, UnknownKeysAndTablesIgnored) {
  auto c = core::DecodeConfig(
      "# comment\nListen = \"x:1\"\nPath = \"not stored\"\nExtra = [1, 2]\n"
      "[Session]\nName = \"N\"\nOther = 1.5\n[Session.Deep]\na = 1\n"
      "[Unknown]\nListen = 7\n[[list]]\nx = 1\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->Listen, "x:1");
  EXPECT_EQ(c->Path, "");
  EXPECT_EQ(c->Session.Name, "N");
}

TEST(Config, WrongTypesAreErrorsAndTheFileIsUntouched) {
  TempDir dir;
  for (std::string body : {
           "[Session]\nMaxAge = \"x\"\n",
           "Listen = 5678\n",
           "[Session]\nSecure = 1\n",
           "[Session]\nSameSite = 2.0\n",
           "Session = \"s\"\n",
           "[Manager]\nPassword = 2024-01-01\n",
           "Listen = [\"a\"]\n",
           "Listen = \"unterminated\n",
           "not toml at all\n",
       }) {
    const std::string path = dir.file("c.toml");
    WriteAll(path, body);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto c = core::LoadConfig(path);
    EXPECT_FALSE(c) << body;
    if (!c) {
      EXPECT_THAT(c.error(), testing::StartsWith("toml: line ")) << body;
    }
    EXPECT_EQ(ReadAll(path), body);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }
  auto c = core::DecodeConfig("[Session]\n\nMaxAge = \"x\"\n");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(),
            "toml: line 3 (last key \"Session.MaxAge\"): incompatible types: TOML value has type "
            "string; destination has type integer");
}

// [Chat] is read when present and never written into a new file.
TEST(Config, ChatTableIsOptional) {
  struct Case {
    const char* text;
    std::optional<int64_t> size;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"Listen = \"x:1\"\n", 10000},
      {"[Chat]\nContextCacheSize = 3\n", 3},
      {"[chat]\ncontextcachesize = 1\n", 1},
      {"[Chat]\nOther = true\n", 10000},
      {"[Chat]\nContextCacheSize = 0\n", std::nullopt},
      {"[Chat]\nContextCacheSize = \"big\"\n", std::nullopt},
      {"Chat = 5\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = core::DecodeConfig(c.text);
    if (c.size) {
      ASSERT_TRUE(config) << c.text << config.error();
      EXPECT_EQ(config->Chat.ContextCacheSize, *c.size) << c.text;
    } else {
      ASSERT_FALSE(config) << c.text;
      EXPECT_THAT(config.error(), testing::StartsWith("toml: line ")) << c.text;
    }
  }
  for (const auto& [text, sockets] : std::vector<std::pair<const char*, std::optional<int64_t>>>{
           {"Listen = \"x:1\"\n", 32},
           {"[Chat]\nMaxSocketsPerUser = 4\n", 4},
           {"[Chat]\nMaxSocketsPerUser = 0\n", std::nullopt},
           {"[Chat]\nMaxSocketsPerUser = -2\n", std::nullopt},
       }) {
    auto config = core::DecodeConfig(text);
    if (sockets) {
      ASSERT_TRUE(config) << text << config.error();
      EXPECT_EQ(config->Chat.MaxSocketsPerUser, *sockets) << text;
    } else {
      ASSERT_FALSE(config) << text;
      EXPECT_THAT(config.error(), testing::HasSubstr("Chat.MaxSocketsPerUser")) << text;
    }
  }
  auto fresh = core::NewDefaultConfig();
  fresh.Chat.ContextCacheSize = 7;
  EXPECT_THAT(core::EncodeConfig(fresh), testing::Not(testing::HasSubstr("Chat")));
}

TEST(Config, MaxPromptBytesDefaultsToOneMebibyte) {
  struct Case {
    const char* text;
    std::optional<int64_t> bytes;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"Listen = \"x:1\"\n", 1024 * 1024},
      {"[Chat]\nContextCacheSize = 3\n", 1024 * 1024},
      {"[Chat]\nMaxPromptBytes = 1\n", 1},
      {"[Chat]\nMaxPromptBytes = 8388608\n", 8388608},
      {"[Chat]\nMaxPromptBytes = 0\n", std::nullopt},
      {"[Chat]\nMaxPromptBytes = -5\n", std::nullopt},
      {"[Chat]\nMaxPromptBytes = \"1M\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = core::DecodeConfig(c.text);
    if (c.bytes) {
      ASSERT_TRUE(config) << c.text << config.error();
      EXPECT_EQ(config->Chat.MaxPromptBytes, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(config) << c.text;
      EXPECT_THAT(config.error(), testing::StartsWith("toml: line ")) << c.text;
    }
  }
}

// [Accounts] likewise.
TEST(Config, AccountsTableIsOptional) {
  struct Case {
    const char* text;
    std::optional<int64_t> per_hour;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"Listen = \"x:1\"\n", 20},
      {"[Accounts]\nRegistrationsPerHour = 3\n", 3},
      {"[accounts]\nregistrationsperhour = 0\n", 0},
      {"[Accounts]\nRegistrationsPerHour = -1\n", std::nullopt},
      {"[Accounts]\nRegistrationsPerHour = \"many\"\n", std::nullopt},
      {"Accounts = 5\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = core::DecodeConfig(c.text);
    if (c.per_hour) {
      ASSERT_TRUE(config) << c.text << config.error();
      EXPECT_EQ(config->Accounts.RegistrationsPerHour, *c.per_hour) << c.text;
    } else {
      ASSERT_FALSE(config) << c.text;
      EXPECT_THAT(config.error(), testing::StartsWith("toml: line ")) << c.text;
    }
  }
  auto fresh = core::NewDefaultConfig();
  fresh.Accounts.RegistrationsPerHour = 7;
  EXPECT_THAT(core::EncodeConfig(fresh), testing::Not(testing::HasSubstr("Accounts")));
}

TEST(Config, DirectoryIsReadError) {
  TempDir dir;
  auto c = core::LoadConfig(dir.path().string());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "read " + dir.path().string() + ": is a directory");
}

}  // namespace

namespace {

TEST(ConfigHttp, TheOptionalTableIsReadWhenPresentAndNeverWritten) {
  auto absent = core::DecodeConfig("Listen = \"x:1\"\n");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->Http, types::HttpConfig{});
  EXPECT_EQ(absent->Http.ReadTimeout, 60);
  EXPECT_EQ(absent->Http.IdleTimeout, 75);
  EXPECT_EQ(absent->Http.MaxConnections, 0);
  EXPECT_EQ(absent->Http.MaxConnectionsPerClient, 0);
  EXPECT_EQ(absent->Http.MaxSockets, 0);
  EXPECT_EQ(absent->Http.TrustedProxies, (std::vector<std::string>{"127.0.0.0/8", "::1/128"}));

  auto c = core::DecodeConfig(
      "[Http]\nReadTimeout = 5\nIdleTimeout = 0.5\nMaxConnections = 100\nThreads = 3\n"
      "AllowedOrigins = [\"https://chat.example.com\", \"http://10.0.0.2:8080\"]\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->Http.ReadTimeout, 5);
  EXPECT_EQ(c->Http.IdleTimeout, 0.5);
  EXPECT_EQ(c->Http.MaxConnections, 100);
  EXPECT_EQ(c->Http.Threads, 3);
  EXPECT_EQ(c->Http.AllowedOrigins,
            (std::vector<std::string>{"https://chat.example.com", "http://10.0.0.2:8080"}));
  EXPECT_THAT(core::EncodeConfig(*c), testing::Not(testing::HasSubstr("[Http]")));

  auto shares = core::DecodeConfig(
      "[Http]\nMaxConnectionsPerClient = 7\nmaxsockets = 9\n"
      "TrustedProxies = [\"10.0.0.0/8\", \"2001:db8::1\"]\n");
  ASSERT_TRUE(shares) << shares.error();
  EXPECT_EQ(shares->Http.MaxConnectionsPerClient, 7);
  EXPECT_EQ(shares->Http.MaxSockets, 9);
  EXPECT_EQ(shares->Http.TrustedProxies, (std::vector<std::string>{"10.0.0.0/8", "2001:db8::1"}));
  // An empty list trusts nobody, loopback included.
  auto nobody = core::DecodeConfig("[Http]\nTrustedProxies = []\n");
  ASSERT_TRUE(nobody) << nobody.error();
  EXPECT_TRUE(nobody->Http.TrustedProxies.empty());

  auto partial = core::DecodeConfig("[http]\nidletimeout = 3\n");
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ(partial->Http.IdleTimeout, 3);
  EXPECT_EQ(partial->Http.ReadTimeout, 60);
}

TEST(ConfigHttp, BadValuesAreErrors) {
  for (const char* body : {
           "[Http]\nReadTimeout = \"60\"\n",
           "[Http]\nReadTimeout = 0\n",
           "[Http]\nIdleTimeout = -1\n",
           "[Http]\nIdleTimeout = nan\n",
           "[Http]\nReadTimeout = 1e12\n",
           "[Http]\nMaxConnections = -1\n",
           "[Http]\nMaxConnections = 1.5\n",
           "[Http]\nThreads = -1\n",
           "[Http]\nThreads = 5000\n",
           "[Http]\nAllowedOrigins = \"https://a\"\n",
           "[Http]\nAllowedOrigins = [1]\n",
           "[Http]\nMaxConnectionsPerClient = -1\n",
           "[Http]\nMaxSockets = -3\n",
           "[Http]\nTrustedProxies = \"127.0.0.1\"\n",
           "[Http]\nTrustedProxies = [\"127.0.0.1\", \"localhost\"]\n",
           "[Http]\nTrustedProxies = [\"10.0.0.0/40\"]\n",
           "Http = 5\n",
       }) {
    auto c = core::DecodeConfig(body);
    ASSERT_FALSE(c) << body;
    EXPECT_THAT(c.error(), testing::StartsWith("toml: line ")) << body;
    EXPECT_THAT(c.error(), testing::HasSubstr("Http")) << body;
  }
}

}  // namespace
