#include "chat/read_loop.hpp"

#include <exception>

#include "chat/reply.hpp"
#include "chat/send_message.hpp"
#include "chat/upstream/cancellation.hpp"
#include "core/app_server.hpp"
#include "core/types/ws_message.hpp"
#include "core/ws_client.hpp"
#include "logger/logger.hpp"

namespace chat {

namespace {

boost::asio::awaitable<void> handlePrompt(const Services& services, WsClient& client,
                                          const types::ChatSession& session,
                                          const model::ChatRole& role, const std::string& prompt) {
  auto cancel = Cancellation::Create();
  services.app.PutCancelFunc(
      session.ChatId,
      [weak = std::weak_ptr<Cancellation>(cancel)] {
        if (auto c = weak.lock()) c->Cancel();
      },
      session.UserId);
  auto sent = co_await sendMessage(services, cancel, session, role, prompt, client);
  if (!sent) {
    LOG_ERROR(sent.error());
    co_return;
  }
  const types::WsMessage end{std::string(types::WsEnd), ""};
  co_await replyChunkMessage(client, end);
  LOG_INFO("回答完毕: ", prompt);
}

}  // namespace

boost::asio::awaitable<void> readPrompts(Services services, std::shared_ptr<WsClient> client,
                                         types::ChatSession session, model::ChatRole role) {
  std::string failure;
  for (;;) {
    auto frame = co_await client->Receive();
    if (!frame) {
      failure = std::move(frame.error());
      break;
    }
    LOG_INFO("Receive a message: ", frame->Bytes);
    try {
      co_await handlePrompt(services, *client, session, role, frame->Bytes);
    } catch (const std::exception& e) {
      // One prompt's fault must not end the socket or the process.
      LOG_ERROR("prompt failed: ", e.what());
    }
  }
  LOG_ERROR(failure);
  client->Close();
  services.app.RemoveCancelFunc(session.ChatId);
  services.app.RemoveChatClient(session.ChatId);
}

}  // namespace chat
