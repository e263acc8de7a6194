// The server's texts: one table, names and wire texts unique, and the web app's copy the
// same as the table.
#include "types/texts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/texts_json.hpp"

namespace {

TEST(Texts, NamesAndWireTextsAreUniqueAndEveryTextHasItsEnglish) {
  std::set<std::string_view> names, wires;
  for (const auto& text : types::text::kAll) {
    EXPECT_TRUE(names.insert(text.name).second) << text.name;
    EXPECT_TRUE(wires.insert(text.wire).second) << text.name;
    EXPECT_FALSE(text.wire.empty()) << text.name;
    EXPECT_FALSE(text.english.empty()) << text.name;
  }
}

TEST(Texts, TheWebAppsCopyIsTheTable) {
  std::ifstream file(VESPERINE_SOURCE_DIR "/web/src/api/texts.json");
  ASSERT_TRUE(file) << "web/src/api/texts.json is missing: run scripts/texts_json.sh";
  std::stringstream copy;
  copy << file.rdbuf();
  EXPECT_EQ(copy.str(), testkit::TextsJson())
      << "web/src/api/texts.json differs from src/types/texts.hpp: run scripts/texts_json.sh";
}

}  // namespace
