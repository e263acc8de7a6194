#pragma once
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace types {

// Chat settings: the server-wide "chat" row and every user's own settings.
struct ChatConfig {
  std::string ApiURL;
  std::string Model;
  float Temperature = 0;
  int64_t MaxTokens = 0;
  bool EnableContext = false;
  bool EnableHistory = false;
  std::string ApiKey;
  bool operator==(const ChatConfig&) const = default;

  static constexpr std::array<std::string_view, 1> kJsonOmitEmpty = {"ApiURL"};
};
BOOST_DESCRIBE_STRUCT(ChatConfig, (),
                      (ApiURL, Model, Temperature, MaxTokens, EnableContext, EnableHistory, ApiKey))

// Site settings of the "system" row.
struct SystemConfig {
  std::string Title;
  std::string AdminTitle;
  std::optional<std::vector<std::string>> Models;
  int64_t UserInitCalls = 0;
  bool operator==(const SystemConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(SystemConfig, (), (Title, AdminTitle, Models, UserInitCalls))

// Calls a new account starts with when the "system" row gives none.
inline constexpr int64_t UserInitCalls = 1000;

// Model names the administration may offer for chats.
inline constexpr std::array<std::string_view, 8> GptModels = {
    "gpt-3.5-turbo", "gpt-3.5-turbo-16k", "gpt-3.5-turbo-0613", "gpt-3.5-turbo-16k-0613",
    "gpt-4",         "gpt-4-0613",        "gpt-4-32k",          "gpt-4-32k-0613"};

}  // namespace types
