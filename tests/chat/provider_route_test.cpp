// Which provider serves a model: an exact name anywhere first, then the longest prefix.
#include <gtest/gtest.h>

#include "chat/provider/providers.hpp"

namespace {

types::Provider Named(std::string name, std::vector<std::string> models) {
  return {.Name = std::move(name),
          .Kind = "openai",
          .BaseUrl = "http://h",
          .Proxy = "",
          .Models = std::move(models)};
}

TEST(ProviderRoute, ExactNamesFirstThenTheLongestPrefix) {
  const std::vector<types::Provider> providers = {
      Named("broad", {"claude-", "gpt-4o"}),
      Named("narrow", {"claude-3-", "claude-sonnet-4"}),
      Named("local", {"llama3.1:8b", "claude-3-haiku"}),
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gpt-4o", "broad"},
      {"claude-2", "broad"},
      {"claude-3-opus", "narrow"},    // the longer prefix
      {"claude-sonnet-4", "narrow"},  // an exact name beats the prefix of another
      {"claude-3-haiku", "local"},    // and beats a longer prefix too
      {"claude-", "broad"},           // a prefix claims itself
      {"gpt-4o-mini", ""},            // an exact name is no prefix
      {"claude", ""},
      {"", ""},
  };
  for (const auto& [model, expected] : cases) {
    const auto* p = chat::provider::Route(providers, model);
    EXPECT_EQ(p ? p->Name : "", expected) << model;
  }
  EXPECT_EQ(chat::provider::Route({}, "gpt-4o"), nullptr);
}

}  // namespace
