/*
 * Plays several AI services on loopback, with answers that tests choose in advance. Builder
 * functions turn a shape, a refusal or a list of models into a Scenario: the body in chunks plus
 * flags for timing and for how the answer ends. One coroutine per connection reads a request, has
 * Pick record it and choose a scenario, and writes that out before it reads the next. The
 * coroutines and the test's own calls share the state in Impl under one mutex, and a condition
 * variable wakes waiting tests when a request arrives or a connection opens or closes.
 */
#include "support/fake_upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

namespace fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {
// Operations awaited with this hand back their error code as the first tuple element instead of
// throwing, so a lost client ends a coroutine with a plain co_return.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::OpenAI:
      return "openai";
    case Kind::Azure:
      return "azure";
    case Kind::Anthropic:
      return "anthropic";
    case Kind::Gemini:
      return "gemini";
  }
  return "";
}

std::string RecordedRequest::Key() const {
  // The find calls need lower-case names, which Serve stores. An authorization header wins over
  // the other three, which are tried in the order listed.
  auto it = headers.find("authorization");
  if (it == headers.end()) {
    for (const char* name : {"api-key", "x-api-key", "x-goog-api-key"})
      if (auto h = headers.find(name); h != headers.end()) return h->second;
    return {};
  }
  std::string_view v = it->second;
  // The prefix is seven characters with its blank; a value without it is returned whole.
  if (v.starts_with("Bearer ")) v.remove_prefix(7);
  return std::string(v);
}

Kind RecordedRequest::AskedAs() const {
  // The first match decides. A target such as /v1/chat/completions holds none of the three marks
  // and falls through to OpenAI.
  if (target.find("/openai/") != std::string::npos) return Kind::Azure;
  if (target.find("/v1/messages") != std::string::npos) return Kind::Anthropic;
  if (target.find("/v1beta/") != std::string::npos) return Kind::Gemini;
  return Kind::OpenAI;
}

std::string RecordedRequest::LastMessage() const {
  // With exceptions turned off a malformed body gives a discarded value, which is no object and so
  // ends in an empty string.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return {};
  // The contains check has to come first: operator[] on a const value must not be used with a
  // missing key.
  auto text = [](const nlohmann::json& v, const char* name) -> std::string {
    return v.is_object() && v.contains(name) && v[name].is_string() ? v[name].get<std::string>()
                                                                    : "";
  };
  for (const char* list : {"messages", "contents"}) {
    if (!doc.contains(list) || !doc[list].is_array() || doc[list].empty()) continue;
    const auto& last = doc[list].back();
    // Entries with parts give the text of their first part; other entries need content that is a
    // plain string, and anything else gives an empty string.
    if (last.contains("parts") && last["parts"].is_array() && !last["parts"].empty())
      return text(last["parts"].front(), "text");
    return text(last, "content");
  }
  return {};
}

// The blank line is what ends an event in an event stream.
std::string DataLine(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

std::string ChunkJson(std::string_view role, std::string_view content, std::string_view finish) {
  nlohmann::ordered_json delta = nlohmann::ordered_json::object();
  if (!role.empty()) delta["role"] = role;
  // A role brings content along even when that is empty. With neither, delta stays {}, as in
  // ChunkJson("", "", "stop"), which carries just the finish reason.
  if (!content.empty() || !role.empty()) delta["content"] = content;
  nlohmann::ordered_json choice;
  choice["index"] = 0;
  choice["delta"] = delta;
  // A default-constructed value is JSON null, which marks a chunk that does not finish the answer.
  choice["finish_reason"] =
      finish.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(finish);
  nlohmann::ordered_json chunk;
  chunk["id"] = "chatcmpl-fake";
  chunk["object"] = "chat.completion.chunk";
  chunk["created"] = 1700000000;
  chunk["model"] = "gpt-3.5-turbo";
  chunk["choices"] = nlohmann::ordered_json::array({choice});
  return chunk.dump();
}

// A content chunk whose content is written as it stands, escapes and all.
std::string EscapedChunkJson(std::string_view content, std::string_view finish) {
  // Pasting the content in keeps escapes that dump() would turn into plain characters. The caller
  // must therefore pass text that is already valid inside a JSON string.
  std::string finish_json = finish.empty() ? "null" : "\"" + std::string(finish) + "\"";
  return R"({"id":"chatcmpl-fake","object":"chat.completion.chunk","created":1700000000,)"
         R"("model":"gpt-3.5-turbo","choices":[{"index":0,"delta":{"content":")" +
         std::string(content) + R"("},"finish_reason":)" + finish_json + "}]}";
}

// The order is role line, line without choices, pieces, finish line and end-of-stream line. A
// break or a stall cuts that off at its place, and nothing is added behind it.
Scenario Stream(const StreamShape& shape) {
  Scenario s;
  auto line = [&](std::string_view json) {
    return shape.tight ? "data:" + std::string(json) + "\n\n" : DataLine(json);
  };
  auto piece = [&](std::string_view content, std::string_view finish) {
    return shape.escaped_pieces ? EscapedChunkJson(content, finish)
                                : ChunkJson("", content, finish);
  };
  // Before piece i (or after the last one when i is their number): the stream's end.
  auto ends_at = [&](size_t i) {
    // With three pieces, n = 1 matches before the second piece, while n = 9 is past the end and
    // matches at i = 3, after the last one.
    auto at = [&](const std::optional<size_t>& n) {
      return n && (*n == i || (i == shape.pieces.size() && *n > i));
    };
    // Undecodable data and a reported error are only inserted and the stream goes on; a break or a
    // stall at the same place comes after them.
    if (at(shape.undecodable_after)) s.chunks.push_back(shape.undecodable);
    if (at(shape.error_after))
      s.chunks.push_back(
          line(R"({"error":{"message":"The server is overloaded","type":"server_error"}})"));
    if (at(shape.break_after)) s.break_off = true;
    if (at(shape.stall_after)) s.stall = true;
    return s.break_off || s.stall;
  };
  if (shape.role_line)
    s.chunks.push_back(line(ChunkJson("assistant", shape.role_content, shape.role_finish)));
  if (shape.empty_choices_line)
    s.chunks.push_back(
        line(R"({"id":"chatcmpl-fake","object":"chat.completion.chunk","choices":[]})"));
  for (size_t i = 0; i <= shape.pieces.size(); ++i) {
    // ends_at must run first, also at the index past the last piece, because it adds the chunks
    // that belong there.
    if (ends_at(i) || i == shape.pieces.size()) break;
    s.chunks.push_back(line(piece(shape.pieces[i], "")));
  }
  if (!s.break_off && !s.stall) {
    if (!shape.finish.empty()) s.chunks.push_back(line(piece(shape.finish_content, shape.finish)));
    if (shape.done) s.chunks.push_back("data: [DONE]\n\n");
  }
  if (shape.pieces_per_second > 0)
    s.interval = std::chrono::milliseconds(static_cast<long>(1000 / shape.pieces_per_second));
  return s;
}

namespace {

using Json = nlohmann::ordered_json;

// Where a shape ends its stream early, before piece i (or after the last one when i is
// their number); the text of an error reported in the stream.
struct Ending {
  // Only a reference, so the shape has to outlive this; the builders below use both within one
  // call.
  const StreamShape& shape;
  bool At(const std::optional<size_t>& n, size_t i) const {
    return n && (*n == i || (i == shape.pieces.size() && *n > i));
  }
};

std::string Event(std::string_view name, const Json& data) {
  // dump() without an indent writes no line breaks, so the whole document fits on the one data
  // line.
  return "event: " + std::string(name) + "\n" + DataLine(data.dump());
}

Scenario AnthropicStream(const StreamShape& shape) {
  Scenario s;
  const Ending end{shape};
  auto delta = [](std::string_view text) {
    return Event("content_block_delta", Json{{"type", "content_block_delta"},
                                             {"index", 0},
                                             {"delta", {{"type", "text_delta"}, {"text", text}}}});
  };
  auto stop = [&](size_t i) {
    if (end.At(shape.undecodable_after, i)) s.chunks.push_back(shape.undecodable);
    if (end.At(shape.error_after, i))
      s.chunks.push_back(Event(
          "error",
          Json{
              {"type", "error"},
              {"error", {{"type", "overloaded_error"}, {"message", "The server is overloaded"}}}}));
    if (end.At(shape.break_after, i)) s.break_off = true;
    if (end.At(shape.stall_after, i)) s.stall = true;
    return s.break_off || s.stall;
  };
  // The input count travels in this first event and the output count in message_delta near the
  // end, so leaving out the role line also leaves out the input count.
  if (shape.role_line) {
    Json message = {{"id", "msg_fake"},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"content", Json::array()},
                    {"model", "claude-fake"}};
    message["usage"] = {{"input_tokens", shape.usage ? shape.usage->first : 25},
                        {"output_tokens", 1}};
    s.chunks.push_back(
        Event("message_start", Json{{"type", "message_start"}, {"message", message}}));
  }
  s.chunks.push_back(
      Event("content_block_start",
            Json{{"type", "content_block_start"},
                 {"index", 0},
                 {"content_block", {{"type", "text"}, {"text", shape.role_content}}}}));
  s.chunks.push_back(Event("ping", Json{{"type", "ping"}}));
  for (size_t i = 0; i <= shape.pieces.size(); ++i) {
    if (stop(i) || i == shape.pieces.size()) break;
    s.chunks.push_back(delta(shape.pieces[i]));
  }
  // A stream cut short keeps its content block open: none of the closing events follow.
  if (s.break_off || s.stall) return s;
  if (!shape.finish_content.empty()) s.chunks.push_back(delta(shape.finish_content));
  s.chunks.push_back(
      Event("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}}));
  // Any non-empty finish is reported as end_turn. An empty one ends the stream after
  // content_block_stop, without message_delta or message_stop.
  if (!shape.finish.empty()) {
    Json usage = {{"output_tokens", shape.usage ? shape.usage->second : 15}};
    s.chunks.push_back(Event(
        "message_delta", Json{{"type", "message_delta"},
                              {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                              {"usage", usage}}));
    s.chunks.push_back(Event("message_stop", Json{{"type", "message_stop"}}));
  }
  return s;
}

Json GeminiResponse(std::string_view text, std::string_view finish) {
  Json candidate = {{"content", {{"parts", Json::array({{{"text", text}}})}, {"role", "model"}}},
                    {"index", 0}};
  // Left out rather than set to null while the answer goes on.
  if (!finish.empty()) candidate["finishReason"] = finish;
  return Json{{"candidates", Json::array({candidate})}, {"modelVersion", "gemini-fake"}};
}

Scenario GeminiStream(const StreamShape& shape) {
  Scenario s;
  const Ending end{shape};
  auto stop = [&](size_t i) {
    if (end.At(shape.undecodable_after, i)) s.chunks.push_back(shape.undecodable);
    if (end.At(shape.error_after, i))
      s.chunks.push_back(DataLine(Json{
          {"error",
           {{"code", 503}, {"message", "The server is overloaded"}, {"status", "UNAVAILABLE"}}}}
                                      .dump()));
    if (end.At(shape.break_after, i)) s.break_off = true;
    if (end.At(shape.stall_after, i)) s.stall = true;
    return s.break_off || s.stall;
  };
  // Every response names the role: the text of a "role line" is a response of its own.
  if (!shape.role_content.empty())
    s.chunks.push_back(DataLine(GeminiResponse(shape.role_content, "").dump()));
  for (size_t i = 0; i <= shape.pieces.size(); ++i) {
    // Called before the size check, so that an ending placed after the last piece still takes
    // effect; returning here also drops the closing response.
    if (stop(i)) return s;
    if (i == shape.pieces.size()) break;
    s.chunks.push_back(DataLine(GeminiResponse(shape.pieces[i], "").dump()));
  }
  // The last response carries the finish reason and the counts, and often no text.
  if (shape.finish.empty() && shape.finish_content.empty()) return s;
  Json last = GeminiResponse(shape.finish_content, shape.finish);
  // The total is derived: a usage of 25 and 15 reports 40. Counts go out only with this last
  // response, so a shape without finish and finish content sends none.
  if (shape.usage)
    last["usageMetadata"] = {{"promptTokenCount", shape.usage->first},
                             {"candidatesTokenCount", shape.usage->second},
                             {"totalTokenCount", shape.usage->first + shape.usage->second}};
  s.chunks.push_back(DataLine(last.dump()));
  return s;
}

}  // namespace

// The fields tight, escaped_pieces, empty_choices_line and done affect only the OpenAI and Azure
// form; the other two builders do not read them.
Scenario Stream(const StreamShape& shape, Kind kind) {
  Scenario s;
  switch (kind) {
    case Kind::OpenAI:
    case Kind::Azure:
      s = Stream(shape);
      // Counts follow the finish line, so a stream that was cut short or has no finish reason gets
      // none.
      if (shape.usage && !s.break_off && !s.stall && !shape.finish.empty()) {
        const std::string usage =
            DataLine(Json{{"id", "chatcmpl-fake"},
                          {"object", "chat.completion.chunk"},
                          {"choices", Json::array()},
                          {"usage",
                           {{"prompt_tokens", shape.usage->first},
                            {"completion_tokens", shape.usage->second},
                            {"total_tokens", shape.usage->first + shape.usage->second}}}}
                         .dump());
        // With done set, the list ends in the finish line and [DONE], and the usage chunk goes
        // between them; without it, the chunk becomes the last one.
        auto at = s.chunks.end();
        if (shape.done) --at;  // before the end-of-stream line
        s.chunks.insert(at, usage);
      }
      break;
    case Kind::Anthropic:
      s = AnthropicStream(shape);
      break;
    case Kind::Gemini:
      s = GeminiStream(shape);
      break;
  }
  // The Anthropic and Gemini builders leave the interval alone, so it is set here for every kind;
  // for OpenAI this repeats the same value.
  if (shape.pieces_per_second > 0)
    s.interval = std::chrono::milliseconds(static_cast<long>(1000 / shape.pieces_per_second));
  return s;
}

Scenario ErrorAnswer(Kind kind, Refusal refusal, std::string_view message) {
  struct Form {
    unsigned status;
    std::string type;  // OpenAI's and Anthropic's "type", Gemini's "status"
    std::string code;  // OpenAI's "code"
    std::string message;
  };
  // The caller's message is used only when no named refusal below matches, since each of those
  // replaces the whole form, text included.
  Form f{400, "invalid_request_error", "", std::string(message)};
  switch (kind) {
    case Kind::OpenAI:
    case Kind::Azure:
      if (refusal == Refusal::Overload)
        f = {503, "server_error", "", "The engine is currently overloaded, please try again later"};
      if (refusal == Refusal::RateLimit)
        f = {429, "requests", "rate_limit_exceeded", "Rate limit reached for requests"};
      if (refusal == Refusal::ContextTooLong)
        f = {400, "invalid_request_error", "context_length_exceeded", std::string(kContextLength)};
      break;
    case Kind::Anthropic:
      if (refusal == Refusal::Overload) f = {529, "overloaded_error", "", "Overloaded"};
      if (refusal == Refusal::RateLimit)
        f = {429, "rate_limit_error", "",
             "Number of request tokens has exceeded your per-minute rate limit"};
      if (refusal == Refusal::ContextTooLong)
        f = {400, "invalid_request_error", "",
             "prompt is too long: 210000 tokens > 200000 maximum"};
      break;
    case Kind::Gemini:
      // Changes just the type, so that the caller's message survives unless a named refusal
      // follows.
      f.type = "INVALID_ARGUMENT";
      if (refusal == Refusal::Overload)
        f = {503, "UNAVAILABLE", "", "The model is overloaded. Please try again later."};
      if (refusal == Refusal::RateLimit)
        f = {429, "RESOURCE_EXHAUSTED", "", "Resource has been exhausted (e.g. check quota)."};
      if (refusal == Refusal::ContextTooLong)
        f = {400, "INVALID_ARGUMENT", "",
             "The input token count (1200000) exceeds the maximum number of tokens allowed "
             "(1048576)."};
      break;
  }
  Json doc;
  // Gemini repeats the HTTP status as a number in code and puts its error name in status; the
  // others put that name in type.
  if (kind == Kind::Gemini) {
    doc = Json{{"error", {{"code", f.status}, {"message", f.message}, {"status", f.type}}}};
  } else if (kind == Kind::Anthropic) {
    doc = Json{{"type", "error"}, {"error", {{"type", f.type}, {"message", f.message}}}};
  } else {
    doc = Json{{"error",
                {{"message", f.message},
                 {"type", f.type},
                 {"param", nullptr},
                 {"code", f.code.empty() ? Json() : Json(f.code)}}}};
  }
  Scenario s;
  s.status = f.status;
  s.content_type = "application/json";
  // Sent as one body with a length, as a plain error answer rather than a stream.
  s.chunked = false;
  s.chunks.push_back(doc.dump() + "\n");
  return s;
}

Scenario GeminiModelList(const std::vector<std::string>& ids) {
  Json models = Json::array();
  for (const auto& id : ids) models.push_back({{"name", "models/" + id}, {"displayName", id}});
  Scenario s;
  s.content_type = "application/json";
  s.chunked = false;
  s.chunks = {Json{{"models", models}}.dump()};
  return s;
}

Scenario ErrorDocument(std::string_view message, unsigned status) {
  nlohmann::ordered_json error;
  error["message"] = message;
  error["type"] = "invalid_request_error";
  error["param"] = nullptr;
  error["code"] = nullptr;
  nlohmann::ordered_json doc;
  doc["error"] = error;
  Scenario s;
  s.status = status;
  s.content_type = "application/json; charset=utf-8";
  s.chunked = false;
  // Indented over several lines, unlike the one-line documents of ErrorAnswer, so a reader must
  // take the whole body and not a single line.
  s.chunks.push_back(doc.dump(2) + "\n");
  return s;
}

Scenario HtmlError(unsigned status) {
  Scenario s;
  s.status = status;
  s.content_type = "text/html";
  s.chunked = false;
  s.chunks = {"<html><head><title>" + std::to_string(status) +
              " Bad Gateway</title></head>\n<body>upstream unavailable</body></html>\n"};
  return s;
}

Scenario StreamTypedError(std::string_view body, unsigned status) {
  Scenario s;
  s.status = status;
  // The content type claims a stream although the body comes whole and need not hold any events.
  s.content_type = "text/event-stream";
  s.chunked = false;
  s.chunks = {std::string(body)};
  return s;
}

Scenario Noise(size_t bytes) {
  Scenario s;
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(20270104);
  std::string noise;
  while (noise.size() < bytes) {
    const auto c = static_cast<char>(rng() % 256);
    // Now and then a line break, so that the noise comes as lines; never a data field.
    noise += rng() % 40 == 0 ? '\n' : c;
    // The check runs after each added byte, so the colon is replaced as soon as it completes the
    // word.
    if (noise.ends_with("data:")) noise.back() = '-';
  }
  // The cut falls at the middle byte wherever that is, so a line may be spread over both chunks; 5
  // bytes become 2 and 3.
  s.chunks = {noise.substr(0, bytes / 2), noise.substr(bytes / 2)};
  return s;
}

Scenario ModelList(const std::vector<std::string>& ids) {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const auto& id : ids)
    data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "fake"}});
  Scenario s;
  s.content_type = "application/json";
  s.chunked = false;
  s.chunks = {nlohmann::ordered_json({{"object", "list"}, {"data", data}}).dump()};
  return s;
}

Scenario Hang() {
  Scenario s;
  s.hang = true;
  return s;
}

Scenario Stamped(size_t pieces, double pieces_per_second, Kind kind) {
  StreamShape shape;
  shape.pieces.assign(pieces, "t=" + std::string(kNow) + ";");
  shape.pieces_per_second = pieces_per_second;
  Scenario s = Stream(shape, kind);
  // The placeholders stay in the chunks until Serve writes them, so each time is that of sending
  // and not of building.
  s.stamp = true;
  return s;
}

static std::string StampNow(std::string chunk) {
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
  // Every placeholder in a chunk gets the same time, in microseconds of the steady clock, which a
  // test in the same process can subtract from its own reading. The loop ends because the number
  // put in does not contain the placeholder.
  for (size_t at; (at = chunk.find(kNow)) != std::string::npos;)
    chunk.replace(at, kNow.size(), std::to_string(now));
  return chunk;
}

Scenario Echo(const RecordedRequest& request, double pieces_per_second) {
  std::string answer = "You said: " + request.LastMessage();
  StreamShape shape;
  shape.pieces.clear();
  // Word-sized pieces, each keeping the blank in front of it.
  size_t start = 0;
  while (start < answer.size()) {
    // Searching from start + 1 steps over the blank that opens a piece, so each round moves on.
    // "You said: hi" becomes "You", " said:" and " hi".
    size_t next = answer.find(' ', start + 1);
    if (next == std::string::npos) next = answer.size();
    shape.pieces.push_back(answer.substr(start, next - start));
    start = next;
  }
  shape.pieces_per_second = pieces_per_second;
  return Stream(shape, request.AskedAs());
}

struct FakeUpstream::Impl {
  // State first: pending sessions are destroyed with the io_context and still touch it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Scenario> queue;
  std::map<std::string, Scenario> by_key;
  std::function<Scenario(const RecordedRequest&)> script = [](const RecordedRequest& r) {
    return Echo(r);
  };
  std::vector<RecordedRequest> requests;
  // The number of connections open now, whereas accepted counts all since the start and is not
  // lowered.
  size_t open = 0;
  size_t accepted = 0;

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  // A queued scenario goes first and is used once. Next comes the one set for the request's key,
  // copied and so good for any number of requests, then a model list for a GET on /models, and
  // last the script.
  Scenario Pick(const RecordedRequest& r) {
    std::lock_guard guard(mutex);
    // Recorded before an answer is chosen, so a test waiting for requests also sees those that
    // will hang.
    requests.push_back(r);
    changed.notify_all();
    if (!queue.empty()) {
      Scenario s = std::move(queue.front());
      queue.pop_front();
      return s;
    }
    if (auto it = by_key.find(r.Key()); it != by_key.end()) return it->second;
    // Without a question mark find gives npos, and substr then keeps the whole target.
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (r.method == "GET" && path.ends_with("/models"))
      return r.AskedAs() == Kind::Gemini ? GeminiModelList() : ModelList();
    // Runs with the mutex held, so a script must not call the fake's own locking methods such as
    // Push or Requests: the mutex is not recursive and the call would deadlock.
    return script(r);
  }

  void Opened(int delta) {
    std::lock_guard guard(mutex);
    // open is unsigned, and adding -1 wraps around to one less; this holds as long as each -1
    // follows its own +1, which Closed sees to.
    open += delta;
    if (delta > 0) ++accepted;
    changed.notify_all();
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      // Each connection gets its own coroutine, so one that hangs or stalls does not keep others
      // from being accepted.
      asio::co_spawn(io, Serve(this, std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> Serve(Impl* self, tcp::socket socket) {
    self->Opened(1);
    // Lowers the count on every way out, including when the io_context destroys a suspended
    // coroutine. It is declared before the stream and so destroyed after it: the socket is already
    // closed when the count falls.
    struct Closed {
      Impl& impl;
      ~Closed() { impl.Opened(-1); }
    } closed{*self};
    // A piece must not wait for the ACK of the one before.
    boost::system::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    beast::tcp_stream stream(std::move(socket));
    // Lives across requests, because a read may take in the first bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles one message, so every round needs a new one.
      http::request_parser<http::string_body> parser;
      // Raises Beast's default limit for request bodies, 1 MB, to 64 MB; a longer body ends the
      // connection through the error below.
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      if (ec) co_return;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& field : req) {
        std::string name(field.name_string());
        // The cast to unsigned char matters, as tolower is undefined for negative values other
        // than EOF.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // When a header is repeated, the last value wins.
        rec.headers[name] = std::string(field.value());
      }
      rec.body = req.body();
      Scenario s = self->Pick(rec);
      if (s.hang) {
        // Until the client gives up.
        char sink[512];
        for (;;) {
          // What arrives is thrown away; reading is how the client's close gets noticed. No byte
          // of an answer has been sent at this point.
          auto [rec_ec, got] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
          if (rec_ec) co_return;
        }
      }
      // A scenario that breaks off also announces the close in its headers.
      bool keep = req.keep_alive() && !s.break_off;
      // The chunks are joined and prepare_payload sets the length. Interval, stamp and stall have
      // no effect on this path.
      if (!s.chunked) {
        http::response<http::string_body> res{static_cast<http::status>(s.status), 11};
        res.set(http::field::content_type, s.content_type);
        for (const auto& c : s.chunks) res.body() += c;
        res.keep_alive(keep);
        res.prepare_payload();
        auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
        if (wec || !keep) co_return;
        continue;
      }
      http::response<http::empty_body> res{static_cast<http::status>(s.status), 11};
      res.set(http::field::content_type, s.content_type);
      res.set(http::field::cache_control, "no-cache");
      res.chunked(true);
      res.keep_alive(keep);
      // Only the head goes through the serializer, so that the loop below can write and time each
      // body chunk itself.
      http::response_serializer<http::empty_body> head(res);
      if (auto [hec, hn] = co_await http::async_write_header(stream, head, kTuple); hec) co_return;
      asio::steady_timer timer(stream.get_executor());
      for (size_t i = 0; i < s.chunks.size(); ++i) {
        // Every chunk but the first waits, not just those with text: six chunks at 250 ms take
        // 1250 ms.
        if (i > 0 && s.interval.count() > 0) {
          timer.expires_after(s.interval);
          co_await timer.async_wait(kTuple);
        }
        // Stored back into the scenario because make_chunk only refers to the bytes, which must
        // stay in place until the write is done.
        if (s.stamp) s.chunks[i] = StampNow(std::move(s.chunks[i]));
        auto [cec, cn] =
            co_await asio::async_write(stream, http::make_chunk(asio::buffer(s.chunks[i])), kTuple);
        if (cec) co_return;
      }
      // The closing zero-length chunk is not sent, so the client sees a body that ends too early.
      if (s.break_off) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      // Unlike a hang, the head and the chunks have gone out by now; the client waits for a rest
      // that does not come.
      if (s.stall) {
        // Until the client gives up.
        char sink[512];
        for (;;) {
          auto [rec_ec, got] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
          if (rec_ec) co_return;
        }
      }
      // Ends the body properly, after which the same connection can carry another request.
      if (auto [lec, ln] = co_await asio::async_write(stream, http::make_chunk_last(), kTuple); lec)
        co_return;
      if (!keep) co_return;
    }
  }
};

FakeUpstream::FakeUpstream(uint16_t port, unsigned threads) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(at);
  // Listening starts before the constructor returns, so a client can connect right away. With port
  // 0 the system picks a free port, which Port() reports.
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  // Spawned before the threads start, since run() returns at once when there is no work.
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  // Asking for 0 threads still starts one.
  for (unsigned i = 0; i < std::max(1u, threads); ++i)
    impl_->threads.emplace_back([impl = impl_.get()] { impl->io.run(); });
}

FakeUpstream::~FakeUpstream() {
  // Makes run() return without finishing open connections. The threads are joined before Impl
  // goes; its io_context then destroys the coroutines still suspended.
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

uint16_t FakeUpstream::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeUpstream::Url() const {
  return "http://127.0.0.1:" + std::to_string(Port()) + "/v1/chat/completions";
}

void FakeUpstream::Push(Scenario scenario) {
  std::lock_guard guard(impl_->mutex);
  impl_->queue.push_back(std::move(scenario));
}

void FakeUpstream::ForKey(std::string key, Scenario scenario) {
  std::lock_guard guard(impl_->mutex);
  // A second scenario for the same key replaces the first.
  impl_->by_key[std::move(key)] = std::move(scenario);
}

void FakeUpstream::SetScript(std::function<Scenario(const RecordedRequest&)> script) {
  std::lock_guard guard(impl_->mutex);
  impl_->script = std::move(script);
}

std::vector<RecordedRequest> FakeUpstream::Requests() const {
  std::lock_guard guard(impl_->mutex);
  // Returns a copy made under the lock, so the test can read it while more requests come in.
  return impl_->requests;
}

bool FakeUpstream::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Counts all requests since the start, not since the last call; false means the limit passed
  // first.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->requests.size() >= n; });
}

size_t FakeUpstream::OpenConnections() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->open;
}

size_t FakeUpstream::Connections() const {
  std::lock_guard guard(impl_->mutex);
  // Shows reuse: two requests over one kept connection count as 1.
  return impl_->accepted;
}

bool FakeUpstream::WaitForOpenConnections(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Waits for the exact number, so n = 0 waits until the connections have closed.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->open == n; });
}

}  // namespace fake
