// A prompt of a user whose JSON texts another tool wrote: empty, null and broken texts
// read as zero values, and the chat goes on.
#include <gtest/gtest.h>

#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;

TEST_F(ChatEngine, APromptWorksWhateverTheUsersJsonTexts) {
  struct Case {
    const char* column;
    const char* text;
  };
  const Case cases[] = {
      {"chat_config_json", ""},
      {"chat_config_json", "null"},
      {"chat_config_json", "{}"},
      {"chat_config_json", R"({"model":)"},
      {"chat_config_json", R"({"max_tokens":"many"})"},
      {"chat_roles_json", ""},
      {"chat_roles_json", "null"},
      {"chat_roles_json", "{}"},
      {"chat_roles_json", R"({"programmer":)"},
      {"chat_roles_json", R"({"programmer":1})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = '" + c.text + "'");
    auto user = AddUser({.name = "json_user_" + std::to_string(n)});
    testdb::Exec(std::string("UPDATE quillon_users SET ") + c.column + " = '" + c.text +
                 "' WHERE id = " + std::to_string(user));
    auto socket = OpenChat(user, "chat-" + std::to_string(n++));
    socket->Send("hi");
    EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  }
}

}  // namespace
