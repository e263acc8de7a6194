#include "chat/ws_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/websocket/error.hpp>
#include <chrono>
#include <future>

#include "support/ws_loopback.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

awaitable<std::expected<void, std::string>> SendOn(std::shared_ptr<WsClient> c, std::string s) {
  co_return co_await c->Send(std::move(s));
}
awaitable<ReceiveResult> ReceiveOn(std::shared_ptr<WsClient> c) { co_return co_await c->Receive(); }

TEST(WsClient, SendWritesOneBinaryFrame) {
  wstest::Loopback link;
  EXPECT_EQ(link.server->mt, BinaryMessage);
  ASSERT_TRUE(link.Run(SendOn(link.server, R"({"type":"end","content":""})")));
  auto frame = link.Read();
  ASSERT_TRUE(frame.ok) << frame.error;
  EXPECT_TRUE(frame.binary);
  EXPECT_EQ(frame.bytes, R"({"type":"end","content":""})");
}

TEST(WsClient, ReceiveReportsFrameTypeAndBytes) {
  wstest::Loopback link;
  link.WriteText("hello");
  link.WriteBinary(std::string("\0\x01", 2));
  auto text = link.Run(ReceiveOn(link.server));
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(text->Type, TextMessage);
  EXPECT_EQ(text->Bytes, "hello");
  auto binary = link.Run(ReceiveOn(link.server));
  ASSERT_TRUE(binary) << binary.error().text;
  EXPECT_EQ(binary->Type, BinaryMessage);
  EXPECT_EQ(binary->Bytes, std::string("\0\x01", 2));
}

TEST(WsClient, AfterCloseSendFailsAndWritesNothing) {
  wstest::Loopback link;
  link.server->Close();
  link.server->Close();  // a second close does nothing
  EXPECT_TRUE(link.server->Closed());
  auto sent = link.Run(SendOn(link.server, "x"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), ErrConClosed);
  auto frame = link.Read();
  EXPECT_FALSE(frame.ok) << "a frame arrived after Close: " << frame.bytes;
}

TEST(WsClient, CloseFromAnotherThreadFailsTheWaitingReceive) {
  wstest::Loopback link;
  auto waiting = boost::asio::co_spawn(link.server->Executor(), ReceiveOn(link.server),
                                       boost::asio::use_future);
  ASSERT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "nothing was sent yet";
  link.server->Close();  // from the test thread
  auto failed = waiting.get();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text, ErrConClosed) << "the waiting read itself must fail";
  EXPECT_EQ(failed.error().kind, ReceiveError::Kind::Gone);
  auto later = link.Run(ReceiveOn(link.server));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text, ErrConClosed);
  EXPECT_FALSE(link.Read().ok);  // the connection is gone, without a close frame
}

TEST(WsClient, CloseWaitsForTheFrameBeingWritten) {
  wstest::Loopback link;
  // Larger than the socket buffers, so the write is still going on when Close comes.
  std::string big(32 * 1024 * 1024, 'a');
  auto sending = boost::asio::co_spawn(link.server->Executor(), SendOn(link.server, big),
                                       boost::asio::use_future);
  ASSERT_EQ(sending.wait_for(100ms), std::future_status::timeout);
  link.server->Close();
  auto frame = link.Read();
  ASSERT_TRUE(frame.ok) << frame.error;
  EXPECT_EQ(frame.bytes.size(), big.size());
  EXPECT_TRUE(sending.get());
  EXPECT_FALSE(link.Read().ok);
  auto after = link.Run(SendOn(link.server, "x"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), ErrConClosed);
}

TEST(WsClient, OversizedMessageClosesTheSocket) {
  wstest::Loopback link;
  auto receiving = boost::asio::co_spawn(link.server->Executor(), ReceiveOn(link.server),
                                         boost::asio::use_future);
  link.peer().auto_fragment(false);
  boost::beast::error_code ec;
  link.peer().binary(true);
  link.peer().write(boost::asio::buffer(std::string(16 * 1024 * 1024 + 1, 'x')), ec);
  auto got = receiving.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text,
            make_error_code(boost::beast::websocket::error::message_too_big).message());
  EXPECT_FALSE(got.error().Ordinary());
  // The rest of the message was refused with the connection.
  EXPECT_TRUE(ec) << "the whole oversized message was taken";
  EXPECT_FALSE(link.Read().ok);
}

TEST(WsClient, CloseNormalSendsACloseFrame) {
  wstest::Loopback link;
  auto closing = boost::asio::co_spawn(link.server->Executor(), link.server->CloseNormal(),
                                       boost::asio::use_future);
  auto frame = link.Read();  // answers the close frame, as a browser does
  EXPECT_FALSE(frame.ok);
  EXPECT_EQ(link.peer().reason().code, boost::beast::websocket::close_code::normal);
  closing.get();
  EXPECT_TRUE(link.server->Closed());
}

}  // namespace
