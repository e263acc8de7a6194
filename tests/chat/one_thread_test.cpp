// Many chat sockets served by a single I/O thread: the upstream transfers and the socket
// writes of every stream share that thread, and no stream's pieces leak into another's
// or change their order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/chat_fixture.hpp"

namespace {

constexpr int kSockets = 40;
constexpr int kPieces = 12;

std::string Piece(const std::string& prompt, int i) {
  return prompt + "#" + std::to_string(i) + " ";
}

class OneIoThread : public chattest::ChatEngine {
 protected:
  OneIoThread() { server_config.Http.Threads = 1; }
};

TEST_F(OneIoThread, ManySocketsStreamAtOnceAndEachGetsItsOwnPiecesInOrder) {
  // Each answer's pieces name the prompt they answer, and arrive spread out in time,
  // so that all streams are open together.
  fake.SetScript([](const fake::RecordedRequest& r) {
    const std::string prompt = nlohmann::json::parse(r.body)["messages"].back()["content"];
    std::vector<std::string> pieces;
    for (int i = 0; i < kPieces; ++i) pieces.push_back(Piece(prompt, i));
    return fake::Stream({.pieces = pieces, .pieces_per_second = 40});
  });
  std::vector<std::unique_ptr<testkit::ChatSocket>> sockets;
  for (int s = 0; s < kSockets; ++s) {
    const uint64_t user = AddUser({.name = "user" + std::to_string(s)});
    sockets.push_back(OpenChat(user, "chat-" + std::to_string(s)));
  }
  for (int s = 0; s < kSockets; ++s) sockets[s]->Send("prompt" + std::to_string(s));
  for (int s = 0; s < kSockets; ++s) {
    const std::string prompt = "prompt" + std::to_string(s);
    std::vector<std::string> want = {"start"};
    for (int i = 0; i < kPieces; ++i) want.push_back("middle:" + Piece(prompt, i));
    want.push_back("end");
    EXPECT_EQ(sockets[s]->ReadThroughEnd(), want) << prompt;
  }
  EXPECT_EQ(fake.Requests().size(), static_cast<size_t>(kSockets));
}

}  // namespace
