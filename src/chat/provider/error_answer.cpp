/*
 * Turns a failed answer's status and body into an error class and a message. ReadErrorAnswer
 * starts from the class of the status, has ErrorDocumentOf find the JSON, and lets the adapter's
 * signs override that class. A body without an error object leaves the status to decide alone.
 */
#include <nlohmann/json.hpp>

#include "chat/provider/kinds.hpp"

namespace chat::provider {

namespace {

// Never throws on bad JSON: whatever does not end up as an object comes back discarded, the one
// value callers test for.
nlohmann::json Parsed(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_array() && !doc.empty()) doc = doc.front();
  return doc.is_object() ? doc : nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace

nlohmann::json ErrorDocumentOf(std::string_view body) {
  auto doc = Parsed(body);
  if (!doc.is_discarded()) return doc;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(at, end - at);
    // The first such line decides, even if it does not parse. The space after the colon and a
    // trailing carriage return are JSON whitespace, which the parser skips.
    if (line.starts_with("data:")) return Parsed(line.substr(5));
    at = end + 1;
  }
  return doc;
}

ErrorClass ClassOfStatus(long status) {
  if (status == 429) return ErrorClass::RateLimit;
  if (status == 503 || status == 529) return ErrorClass::Overload;
  return ErrorClass::Other;
}

std::string TextOf(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

ErrorAnswer ReadErrorAnswer(long status, std::string_view body, std::string_view code_member,
                            std::span<const ErrorSign> signs) {
  ErrorAnswer answer{ClassOfStatus(status), {}, false};
  const nlohmann::json doc = ErrorDocumentOf(body);
  if (!doc.is_object()) return answer;
  const auto error = doc.find("error");
  if (error == doc.end() || !error->is_object()) return answer;
  // Set as soon as an error object is found, even one whose message is empty.
  answer.document = true;
  answer.message = TextOf(*error, "message");
  const std::string code = TextOf(*error, code_member);
  // The order of the signs is their priority, as the search stops at the first match.
  for (const ErrorSign& sign : signs) {
    const bool matches = sign.in == ErrorSign::In::Code
                             ? code == sign.text
                             : answer.message.find(sign.text) != std::string::npos;
    if (matches) {
      answer.type = sign.type;
      break;
    }
  }
  return answer;
}

}  // namespace chat::provider
