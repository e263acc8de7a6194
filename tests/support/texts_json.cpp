/*
 * Turns the text table into an indented JSON array, one object per entry in table order, ending
 * with a newline.
 */
#include "support/texts_json.hpp"

#include <nlohmann/json.hpp>

#include "types/texts.hpp"

namespace testkit {
namespace {

const char* UseName(types::text::Use use) {
  switch (use) {
    case types::text::Use::Notice:
      return "notice";
    case types::text::Use::NoticePrefix:
      return "notice-prefix";
    case types::text::Use::Answer:
      return "answer";
    case types::text::Use::AnswerPrefix:
      return "answer-prefix";
  }
  // Reached only by a value outside the enumerators above.
  return "answer";
}

}  // namespace

std::string TextsJson() {
  // The ordered kind keeps keys as written below instead of sorting them by name.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& text : types::text::kAll) {
    all.push_back({{"name", text.name},
                   {"use", UseName(text.use)},
                   {"wire", text.wire},
                   {"english", text.english},
                   {"chinese", text.chinese.empty() ? text.wire : text.chinese}});
  }
  return all.dump(2) + "\n";
}

}  // namespace testkit
