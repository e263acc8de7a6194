#pragma once
// An OpenAI-style chat-completions server on loopback for tests and benchmarks. Each
// request gets a scenario: the next one pushed by the test, else the one set for its
// API key, else the script (by default an echo of the prompt). Every request is
// recorded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

// The kinds of upstream the fake speaks; a request's path says which one it is asked as.
enum class Kind { OpenAI, Azure, Anthropic, Gemini };
inline constexpr Kind kKinds[] = {Kind::OpenAI, Kind::Azure, Kind::Anthropic, Kind::Gemini};
std::string_view KindName(Kind kind);  // as the "providers" settings name it

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // The Bearer token, else the key of an "api-key", "x-api-key" or "x-goog-api-key" header;
  // empty without one.
  std::string Key() const;
  Kind AskedAs() const;  // by the path
  // The last message's text, in whichever kind's body.
  std::string LastMessage() const;
};

struct Scenario {
  unsigned status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::string> chunks;        // each written and flushed as one piece of the body
  std::chrono::milliseconds interval{0};  // pause before every chunk but the first
  bool chunked = true;                    // false: one body with a Content-Length
  bool hang = false;                      // read the request, never answer
  bool break_off = false;                 // drop the connection after the chunks, body unfinished
  bool stall = false;  // after the chunks, keep the connection open and send nothing more
  bool stamp = false;  // kNow in a chunk becomes the steady clock's microseconds at its write
};

inline constexpr std::string_view kNow = "{{now}}";

// The usual stream and its variants.
struct StreamShape {
  std::vector<std::string> pieces = {"Hello", " world", "!"};
  bool role_line = true;
  std::string role_content;         // text carried by the role line itself
  std::string role_finish;          // finish reason on the role line
  bool empty_choices_line = false;  // a line with "choices":[] after the role line
  std::string finish = "stop";      // empty: no finish line
  std::string finish_content;       // text carried by the finish line itself
  // The pieces are the bodies of JSON strings, written as they stand: escapes such as a
  // lone "\\ud83d" reach the server untouched.
  bool escaped_pieces = false;
  std::optional<size_t> error_after;  // an error document as a data line after this many pieces
  bool done = true;                   // the "data: [DONE]" line
  std::optional<size_t> undecodable_after;  // a broken data line after this many pieces
  std::string undecodable = "data: {\"choices\": [ not json\n\n";  // that line
  std::optional<size_t> break_after;  // drop the connection after this many pieces
  std::optional<size_t> stall_after;  // fall silent after this many pieces
  bool tight = false;                 // "data:{...}", without the blank
  double pieces_per_second = 0;       // 0: no pause
  // Token counts the stream reports, in its kind's form (a chat-completions stream only
  // when asked to: the default address is never sent them).
  std::optional<std::pair<int64_t, int64_t>> usage;
};

std::string DataLine(std::string_view json);  // "data: " + json + "\n\n"
// One chunk object; an empty role or content is left out, an empty finish is null.
std::string ChunkJson(std::string_view role, std::string_view content, std::string_view finish);
Scenario Stream(const StreamShape& shape = {});
// The same shape in a kind's stream: Anthropic's events or Gemini's responses. The role
// line is Anthropic's message_start; Gemini names the role on every response.
Scenario Stream(const StreamShape& shape, Kind kind);
// A kind's error answer: its status and document.
enum class Refusal { Other, Overload, RateLimit, ContextTooLong };
Scenario ErrorAnswer(Kind kind, Refusal refusal, std::string_view message = "Bad request");
Scenario ErrorDocument(std::string_view message, unsigned status = 400);
// A gateway's own error page, not an error document.
Scenario HtmlError(unsigned status = 502);
Scenario Hang();
// An error document with a stream's Content-Type, as some servers send their failures.
Scenario StreamTypedError(std::string_view body, unsigned status = 500);
// A success with a stream's Content-Type whose body is bytes without a single data line.
Scenario Noise(size_t bytes = 4096);
// The answer to a GET of the models list; also what such a GET gets when nothing else is set.
Scenario ModelList(const std::vector<std::string>& ids = {"gpt-4o", "gpt-4o-mini", "llama3.1:8b"});
// Gemini's list: {"models":[{"name":"models/<id>"}]}.
Scenario GeminiModelList(const std::vector<std::string>& ids = {"gemini-1.5-pro",
                                                                "gemini-2.0-flash"});
// A stream of pieces "t=<microseconds>;", each stamped as it is written: for measuring
// the time from the upstream's write to the browser's frame.
Scenario Stamped(size_t pieces, double pieces_per_second, Kind kind = Kind::OpenAI);

inline constexpr std::string_view kDeactivated =
    "This key is associated with a deactivated account. If you feel this is an error, "
    "contact us through our help center at help.openai.com.";
inline constexpr std::string_view kQuota =
    "You exceeded your current quota, please check your plan and billing details.";
inline constexpr std::string_view kContextLength =
    "This model's maximum context length is 4097 tokens. However, your messages resulted "
    "in 5000 tokens. Please reduce the length of the messages.";

// "You said: <last message>" in word-sized pieces, in the kind the request was asked as.
Scenario Echo(const RecordedRequest& request, double pieces_per_second = 0);

class FakeUpstream {
 public:
  explicit FakeUpstream(uint16_t port = 0, unsigned threads = 1);
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  uint16_t Port() const;
  std::string Url() const;  // the chat-completions address

  void Push(Scenario scenario);
  void ForKey(std::string key, Scenario scenario);
  void SetScript(std::function<Scenario(const RecordedRequest&)> script);

  std::vector<RecordedRequest> Requests() const;
  // Blocks the calling (test) thread until n requests have arrived.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Connections that are open right now, and all accepted so far.
  size_t OpenConnections() const;
  size_t Connections() const;
  // Blocks until the open connections drop to n.
  bool WaitForOpenConnections(size_t n,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake
