// The JSON wire reader and the copy rules on the records outside input fills: every
// request body, the upstream's stream lines and error documents, the JSON columns.
// Input: one selector byte, then the JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chat/stream_chunk.hpp"
#include "check.hpp"
#include "store/model/records.hpp"
#include "store/vo/records.hpp"
#include "types/chat_session.hpp"
#include "types/settings.hpp"
#include "types/upstream.hpp"
#include "types/ws_message.hpp"
#include "utils/copy.hpp"
#include "utils/json.hpp"

namespace {

// Bodies whose records live inside their handlers: the same member types.
struct KeyAndText {
  std::string Key;
  std::string Username;
  std::string Password;
};
BOOST_DESCRIBE_STRUCT(KeyAndText, (), (Key, Username, Password))
struct TitleUpdate {
  uint64_t Id = 0;
  std::string Title;
};
BOOST_DESCRIBE_STRUCT(TitleUpdate, (), (Id, Title))
struct ConfigUpdate {
  std::string Key;
  nlohmann::json Config;
};
BOOST_DESCRIBE_STRUCT(ConfigUpdate, (), (Key, Config))

using fuzz::Check;

// Whatever decodes must encode, and its text must come back as itself: a stored text
// is read and written again on every change.
template <class T>
void RoundTrip(std::string_view text) {
  T value{};
  if (!wire::Decode(text, value)) return;
  auto once = wire::TryEncode(value);
  Check(once.has_value(), "a decoded value does not encode");
  T again{};
  Check(wire::Decode(*once, again).has_value(), "an encoded value does not decode");
  auto twice = wire::TryEncode(again);
  Check(twice.has_value() && *twice == *once, "the text changes on its second round");
}

// A JSON column copied into its view and back never fails and never breaks the text.
template <class Row, class View>
void CopyBothWays(std::string_view text, std::string Row::*column) {
  Row row{};
  row.*column = std::string(text);
  View view{};
  CopyObject(row, view);
  Check(!wire::Encode(view).empty(), "a copied view does not encode");
  Row back{};
  CopyObject(view, back);
}

// The stream lines' direct path decodes what it takes exactly as the general reader does.
void SameAsGeneral(std::string_view text) {
  types::ApiResponse plain;
  if (!chat::detail::DecodePlainChunk(text, plain)) return;
  types::ApiResponse general;
  Check(wire::Decode(text, general).has_value(), "the direct path takes a line the reader refuses");
  bool same = plain.Choices.size() == general.Choices.size();
  for (size_t i = 0; same && i < plain.Choices.size(); ++i) {
    const auto &a = plain.Choices[i], &b = general.Choices[i];
    same = a.Delta == b.Delta && a.FinishReason == b.FinishReason;
  }
  Check(same, "the direct path decodes a line otherwise than the reader");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0:
      RoundTrip<nlohmann::json>(text);
      break;
    case 1:
      RoundTrip<ConfigUpdate>(text);
      break;
    case 2:
      RoundTrip<vo::User>(text);  // profile update
      break;
    case 3:
      RoundTrip<vo::ChatRole>(text);
      break;
    case 4:
      RoundTrip<types::ApiResponse>(text);
      SameAsGeneral(text);
      break;
    case 5:
      RoundTrip<types::ApiError>(text);
      break;
    case 6:
      RoundTrip<KeyAndText>(text);  // register, login, admin login, key add
      RoundTrip<TitleUpdate>(text);
      break;
    case 7:
      RoundTrip<types::ChatConfig>(text);
      RoundTrip<types::SystemConfig>(text);
      break;
    case 8:
      RoundTrip<types::ChatSession>(text);
      RoundTrip<types::WsMessage>(text);
      RoundTrip<std::vector<types::Message>>(text);
      break;
    case 9:
      CopyBothWays<model::User, vo::User>(text, &model::User::ChatConfig);
      CopyBothWays<model::User, vo::User>(text, &model::User::ChatRoles);
      break;
    case 10:
      CopyBothWays<model::ChatRole, vo::ChatRole>(text, &model::ChatRole::Context);
      break;
    default:
      RoundTrip<std::map<std::string, int64_t>>(text);
      RoundTrip<std::vector<double>>(text);
      break;
  }
  return 0;
}
