#include "chat/read_loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/basic_channel.hpp>
#include <boost/asio/experimental/channel_traits.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <list>
#include <optional>

#include "chat/reply.hpp"
#include "chat/send_message.hpp"
#include "chat/upstream/cancellation.hpp"
#include "chat/ws_client.hpp"
#include "logger/logger.hpp"
#include "types/ws_message.hpp"

namespace chat {

namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Prompts that may wait behind the running one; beyond them the socket is not read
// until one has been handled.
constexpr size_t kWaitingPrompts = 8;

// The library's queue is a std::deque, which takes a block of its own as soon as it is
// made; a list costs nothing while no prompt waits, which is most of a socket's life.
template <class... Signatures>
struct ListQueued : asio::experimental::channel_traits<Signatures...> {
  template <class... Other>
  struct rebind {
    using other = ListQueued<Other...>;
  };
  template <class Element>
  struct container {
    using type = std::list<Element>;
  };
};

using PromptQueue = asio::experimental::basic_channel<asio::any_io_executor, ListQueued<>,
                                                      void(boost::system::error_code, std::string)>;

// Shared by the socket's reader and its prompt handler, which both run on the client's
// executor, so none of it needs a lock.
struct SocketState {
  explicit SocketState(const asio::any_io_executor& executor)
      : prompts(executor, kWaitingPrompts) {}
  PromptQueue prompts;
  std::shared_ptr<Cancellation> running;  // the prompt being handled
  std::optional<ReceiveError> end;        // why reading stopped
};

// Reads until the socket ends; then closes the queue, which ends the handler's loop.
asio::awaitable<void> receivePrompts(std::shared_ptr<WsClient> client,
                                     std::shared_ptr<SocketState> state) {
  for (;;) {
    auto frame = co_await client->Receive();
    if (!frame) {
      state->end = std::move(frame.error());
      break;
    }
    auto [ec] = co_await state->prompts.async_send({}, std::move(frame->Bytes), kTuple);
    if (ec) break;
  }
  // The peer has left: what it asked for is cut short, as a stop would.
  if (state->end && state->end->kind == ReceiveError::Kind::PeerClosed && state->running)
    state->running->Cancel();
  // Nothing more can be delivered; a prompt still running finds the socket closed.
  client->Close();
  state->prompts.close();
}

asio::awaitable<void> handlePrompt(const Services& services, WsClient& client, SocketState& state,
                                   Registry::Socket& registration,
                                   const types::ChatSession& session, const model::ChatRole& role,
                                   std::string prompt, std::string excerpt) {
  auto cancel = Cancellation::Create();
  state.running = cancel;
  registration.BeginPrompt([weak = std::weak_ptr<Cancellation>(cancel)] {
    if (auto c = weak.lock()) c->Cancel();
  });
  auto sent = co_await sendMessage(services, cancel, session, role, std::move(prompt), client);
  state.running.reset();
  if (!sent) {
    LOG_ERROR(sent.error());
    co_return;
  }
  // Nobody is left to tell.
  if (client.closed.load()) co_return;
  const types::WsMessage end{std::string(types::WsEnd), ""};
  co_await replyChunkMessage(client, end);
  LOG_INFO("回答完毕: ", excerpt);
}

void logEnd(const std::optional<ReceiveError>& end) {
  if (!end) return;
  if (end->Ordinary())
    LOG_INFO("websocket closed: ", end->text);
  else
    LOG_ERROR(end->text);
}

}  // namespace

asio::awaitable<void> readPrompts(Services services, std::shared_ptr<WsClient> client,
                                  types::ChatSession session, model::ChatRole role,
                                  Registry::Socket registration) {
  auto state = std::make_shared<SocketState>(co_await asio::this_coro::executor);
  asio::co_spawn(client->Executor(), receivePrompts(client, state), asio::detached);
  for (;;) {
    auto [ec, prompt] = co_await state->prompts.async_receive(kTuple);
    if (ec) break;
    // The prompt itself goes on to be asked and kept in the context; the log keeps its start.
    std::string excerpt = logger::Excerpt(prompt);
    LOG_INFO("Receive a message: ", excerpt);
    try {
      co_await handlePrompt(services, *client, *state, registration, session, role,
                            std::move(prompt), std::move(excerpt));
    } catch (const std::exception& e) {
      // One prompt's fault must not end the socket or the process.
      state->running.reset();
      LOG_ERROR("prompt failed: ", e.what());
    }
  }
  logEnd(state->end);
  client->Close();
}

}  // namespace chat
