// The upstream answer as the chat engine reads it: body bytes arriving in arbitrary
// chunks, split into lines, relayed by the stream rules, or read whole as an error
// document. Input: a mode byte, a chunking seed byte, then the body.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chat/relay.hpp"
#include "chat/upstream/response.hpp"
#include "chat/upstream/transfer.hpp"
#include "chat/ws_client.hpp"
#include "check.hpp"
#include "logger/logger.hpp"
#include "types/upstream.hpp"
#include "utils/json.hpp"

namespace asio = boost::asio;

namespace {

using fuzz::Check;

// Chunk sizes from 1 to 64 bytes, reproducible from the seed.
class Chunks {
 public:
  explicit Chunks(uint8_t seed) : state_(seed * 2654435761u + 1) {}
  size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % 64;
  }

 private:
  uint32_t state_;
};

enum class Mode { Relay, Lines, Document };

struct Run {
  asio::io_context io;
  std::shared_ptr<chat::curl::Transfer> transfer = std::make_shared<chat::curl::Transfer>(
      io.get_executor(), std::weak_ptr<chat::curl::EventLoop>{});
  std::unique_ptr<chat::UpstreamResponse> response = std::make_unique<chat::UpstreamResponse>(
      transfer, chat::Cancellation::Subscription{}, 200, "text/event-stream");

  // Hands the body over as libcurl would, letting the reader run between chunks.
  void Feed(std::string_view body, uint8_t seed, bool cut) {
    Chunks chunks(seed);
    while (!body.empty()) {
      size_t n = std::min(body.size(), chunks.Next());
      std::string piece(body.substr(0, n));
      if (chat::curl::Transfer::OnWrite(piece.data(), 1, n, transfer.get()) == n)
        body.remove_prefix(n);
      io.poll();
    }
    if (cut)
      transfer->Finish(std::string("transfer closed with outstanding read data remaining"));
    else
      transfer->Finish(CURLE_OK);
    io.run();
  }
};

void Relay(std::string_view body, uint8_t seed, bool cut) {
  Run run;
  auto client = NewWsClient(WsClient::Stream(run.io.get_executor()));
  // Frames are refused at once: the relay's own rules are what is driven here.
  client->Close();
  bool done = false;
  asio::co_spawn(run.io, chat::RelayStream(*run.response, *client, "prompt"),
                 [&](std::exception_ptr e, chat::Answer) {
                   Check(!e, "the relay threw");
                   done = true;
                 });
  run.Feed(body, seed, cut);
  Check(done, "the relay did not finish at the end of the body");
}

void Lines(std::string_view body, uint8_t seed, bool cut) {
  Run run;
  std::string joined;
  bool done = false;
  asio::co_spawn(
      run.io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto line = co_await run.response->ReadLine();
          if (!line) break;
          Check(!line->empty() && line->back() == '\n' && line->find('\n') == line->size() - 1,
                "a line is not one line");
          joined += *line;
        }
      },
      [&](std::exception_ptr e) {
        Check(!e, "the line reader threw");
        done = true;
      });
  run.Feed(body, seed, cut);
  Check(done, "the line reader did not finish");
  Check(joined == body.substr(0, body.rfind('\n') + 1), "lines lost or added bytes");
}

void Document(std::string_view body, uint8_t seed, bool cut) {
  Run run;
  bool done = false;
  asio::co_spawn(
      run.io,
      [&]() -> asio::awaitable<void> {
        auto all = co_await run.response->ReadAll();
        if (!all) co_return;
        Check(*all == body, "the document lost bytes");
        types::ApiError document;
        if (wire::Decode(*all, document)) Check(wire::TryEncode(document).has_value(), "encode");
      },
      [&](std::exception_ptr e) {
        Check(!e, "the document reader threw");
        done = true;
      });
  run.Feed(body, seed, cut);
  Check(done, "the document reader did not finish");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Above every level: an undecodable line would otherwise print a stack trace per run.
  logger::GetLogger().SetMinimum(
      static_cast<logger::Level>(static_cast<int>(logger::Level::Error) + 1));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Below the transfer's buffer limit, so that no chunk is ever refused with a pause.
  if (size < 2 || size > 32768) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const bool cut = data[0] & 0x80;
  switch (static_cast<Mode>((data[0] & 0x7F) % 3)) {
    case Mode::Relay:
      Relay(body, data[1], cut);
      break;
    case Mode::Lines:
      Lines(body, data[1], cut);
      break;
    case Mode::Document:
      Document(body, data[1], cut);
      break;
  }
  return 0;
}
