#include "chat/upstream/proxy.hpp"

#include <gtest/gtest.h>

#include "chat/upstream/cancellation.hpp"

namespace {

using Mode = chat::ProxyChoice::Mode;

TEST(Proxy, SettingChoosesTheConnectionHandling) {
  struct Case {
    const char* setting;
    Mode mode;
    const char* url;
  } cases[] = {
      {"", Mode::Environment, ""},
      {"http://127.0.0.1:3128", Mode::Fixed, "http://127.0.0.1:3128"},
      {"https://user:pw@proxy.example:443", Mode::Fixed, "https://user:pw@proxy.example:443"},
      {"socks5://127.0.0.1:1080", Mode::Fixed, "socks5h://127.0.0.1:1080"},
      {"127.0.0.1:3128", Mode::Direct, ""},  // no scheme: not a URL
      {"::not a url::", Mode::Direct, ""},
      {"http://exa mple:1", Mode::Direct, ""},
  };
  for (const auto& c : cases) {
    auto choice = chat::ChooseProxy(c.setting);
    EXPECT_EQ(choice.mode, c.mode) << c.setting;
    EXPECT_EQ(choice.url, c.url) << c.setting;
  }
}

TEST(Proxy, RedactedFormHidesThePassword) {
  struct Case {
    const char* setting;
    const char* shown;
  } cases[] = {
      {"http://user:s3cret@proxy:3128", "http://user:xxxxx@proxy:3128"},
      {"socks5://u:p%40ss@h:1080", "socks5://u:xxxxx@h:1080"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"weird user:s3cret@proxy", "xxxxx@proxy"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::RedactProxy(c.setting), c.shown) << c.setting;
}

TEST(Cancellation, HooksRunOnceAndOnlyWhileAttached) {
  auto cancel = chat::Cancellation::Create();
  int kept = 0, dropped = 0;
  auto keep = cancel->OnCancel([&] { ++kept; });
  cancel->OnCancel([&] { ++dropped; }).reset();
  cancel->Cancel();
  cancel->Cancel();
  EXPECT_TRUE(cancel->Cancelled());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto after = cancel->OnCancel([&] { ++late; });  // already fired: runs at once
  EXPECT_EQ(late, 1);
}

}  // namespace
