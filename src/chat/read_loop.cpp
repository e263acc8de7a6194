#include "chat/read_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <list>

#include "chat/chat_settings.hpp"
#include "chat/notices.hpp"
#include "chat/reply.hpp"
#include "chat/send_message.hpp"
#include "chat/upstream/cancellation.hpp"
#include "chat/ws_client.hpp"
#include "logger/logger.hpp"
#include "types/ws_message.hpp"

namespace chat {

namespace {

namespace asio = boost::asio;

// Prompts that may wait behind the running one; beyond them the socket is not read
// until one has been handled.
constexpr size_t kWaitingPrompts = 8;

// Everything of one socket, shared by its reader and, while prompts are queued, its
// prompt runner; both run on the client's executor, so none of it needs a lock. An idle
// socket has only its pending read: the runner is started for a prompt and ends with
// the queue, so that no coroutine waits on an empty queue.
struct SocketState {
  SocketState(Services services, std::shared_ptr<WsClient> client, types::ChatSession session,
              model::ChatRole role, Registry::Socket registration)
      : services(services),
        client(std::move(client)),
        session(std::move(session)),
        role(std::move(role)),
        registration(std::move(registration)) {}

  Services services;
  std::shared_ptr<WsClient> client;
  types::ChatSession session;
  model::ChatRole role;
  // Goes with the state: once reading has stopped and the running prompt has ended.
  Registry::Socket registration;
  // A list costs nothing while no prompt waits, which is most of a socket's life.
  std::list<std::string> waiting;
  std::shared_ptr<Cancellation> running;  // the prompt being handled
  bool runner = false;                    // a runner is going through `waiting`
  bool reading = true;                    // cleared when the socket ends
  bool held = false;                      // not read until a waiting prompt is taken
};

void ReadNext(std::shared_ptr<SocketState> state);

asio::awaitable<void> HandlePrompt(SocketState& state, std::string prompt, std::string excerpt) {
  WsClient& client = *state.client;
  if (prompt.size() > state.services.max_prompt_bytes) {
    // Refused before it costs a call, a context entry or an upstream request.
    LOG_INFOF("prompt refused: {} bytes, at most {}", prompt.size(),
              state.services.max_prompt_bytes);
    co_await replyMessage(client, notice::kPromptTooLong);
    if (client.Closed()) co_return;
    // Named: GCC 12 frees a temporary of a co_await's arguments twice.
    const types::WsMessage end{std::string(types::WsEnd), ""};
    co_await replyChunkMessage(client, end);
    co_return;
  }
  auto cancel = Cancellation::Create();
  state.running = cancel;
  state.registration.BeginPrompt([weak = std::weak_ptr<Cancellation>(cancel)] {
    if (auto c = weak.lock()) c->Cancel();
  });
  // The role as the socket opened it stays: instructions removed since fall back to it.
  model::ChatRole role = state.role;
  co_await ApplyChatSettings(state.services, state.session, role);
  auto sent =
      co_await sendMessage(state.services, cancel, state.session, role, std::move(prompt), client);
  state.running.reset();
  state.registration.EndPrompt();
  if (!sent) {
    LOG_ERROR(sent.error());
    co_return;
  }
  // Nobody is left to tell.
  if (client.Closed()) co_return;
  const types::WsMessage end{std::string(types::WsEnd), ""};
  co_await replyChunkMessage(client, end);
  LOG_INFO("回答完毕: ", excerpt);
}

// Handles the queued prompts one after another until none is left, or the socket ends:
// what still waits then cannot be answered.
asio::awaitable<void> RunPrompts(std::shared_ptr<SocketState> state) {
  while (state->reading && !state->waiting.empty()) {
    std::string prompt = std::move(state->waiting.front());
    state->waiting.pop_front();
    if (state->held) {
      state->held = false;
      ReadNext(state);
    }
    // The prompt itself goes on to be asked and kept in the context; the log keeps its start.
    std::string excerpt = logger::Excerpt(prompt);
    LOG_INFO("Receive a message: ", excerpt);
    try {
      co_await HandlePrompt(*state, std::move(prompt), std::move(excerpt));
    } catch (const std::exception& e) {
      // One prompt's fault must not end the socket or the process.
      state->running.reset();
      state->registration.EndPrompt();
      LOG_ERROR("prompt failed: ", e.what());
    }
  }
  state->runner = false;
  state->waiting.clear();
}

void LogEnd(const ReceiveError& end) {
  if (end.Ordinary())
    LOG_INFO("websocket closed: ", end.text);
  else
    LOG_ERROR(end.text);
}

void OnFrame(std::shared_ptr<SocketState> state, ReceiveResult frame) {
  if (!state->reading) return;
  if (!frame) {
    // The peer has left: what it asked for is cut short, as a stop would.
    if (frame.error().kind == ReceiveError::Kind::PeerClosed && state->running)
      state->running->Cancel();
    LogEnd(frame.error());
    state->reading = false;
    state->waiting.clear();
    // Nothing more can be delivered; a prompt still running finds the socket closed.
    state->client->Close();
    return;
  }
  state->waiting.push_back(std::move(frame->Bytes));
  if (!state->runner) {
    state->runner = true;
    asio::co_spawn(state->client->Executor(), RunPrompts(state), asio::detached);
  }
  if (state->waiting.size() > kWaitingPrompts) {
    state->held = true;
    return;
  }
  ReadNext(std::move(state));
}

// A read left waiting holds only its completion; no coroutine frame waits with it.
void ReadNext(std::shared_ptr<SocketState> state) {
  WsClient& client = *state->client;
  client.ReceiveThen([state = std::move(state)](ReceiveResult frame) mutable {
    OnFrame(std::move(state), std::move(frame));
  });
}

}  // namespace

void ReadPrompts(Services services, std::shared_ptr<WsClient> client, types::ChatSession session,
                 model::ChatRole role, Registry::Socket registration) {
  const auto executor = client->Executor();
  auto state = std::make_shared<SocketState>(services, std::move(client), std::move(session),
                                             std::move(role), std::move(registration));
  asio::dispatch(executor, [state = std::move(state)]() mutable { ReadNext(std::move(state)); });
}

}  // namespace chat
