/*
 * Runs the application server on a thread of its own and gives tests access to its shared state.
 * Set-up up to Listen happens on the caller's thread, so a failed listen throws from the
 * constructor and the port is known before serving starts. The state helpers block on the server's
 * loop through Run, so they must not be called from that loop.
 */
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "utils/off_thread.hpp"

namespace testkit {

types::AppConfig TestConfig() {
  types::AppConfig c;
  // Port 0 lets the system choose; Port() gives the result.
  c.Listen = "127.0.0.1:0";
  c.Session.SecretKey = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqr";
  c.Session.Name = "CHAT_SESSION_ID";
  c.Session.Path.assign(1, '/');  // GCC 12 misreads a one-character literal copy here
  c.Session.MaxAge = 86400 * 30;
  c.Session.HttpOnly = true;
  c.Session.SameSite = 2;
  c.Manager.Username = "admin";
  c.Manager.Password = "s3cret";
  return c;
}

TestServer::TestServer(bool debug, Routes routes, types::AppConfig config)
    : config_(std::move(config)),
      chats_(config_.Chat.MaxSocketsPerUser),
      app_(core::NewServer(config_, chats_)) {
  app_->Engine.SetThreads(2);
  app_->Init(debug);
  if (routes) routes(*app_);
  if (auto listened = app_->Engine.Listen(config_.Listen); !listened)
    throw std::runtime_error(listened.error());
  port_ = app_->Engine.Port();
  serving_ = std::thread([this] { (void)app_->Engine.Serve(); });
}

void TestServer::PutSession(types::ChatSession session) {
  auto put = Run(app_->Shared->sessions->Put(std::move(session), std::chrono::hours(1)));
  EXPECT_TRUE(put) << put.error();
}

std::optional<std::vector<types::Message>> TestServer::FindContext(const types::ChatKey& chat) {
  auto found = Run(app_->Shared->contexts->Find(chat));
  EXPECT_TRUE(found) << found.error();
  // An error also returns nullopt, after the expectation above has recorded the failure.
  return found ? *found : std::nullopt;
}

void TestServer::StoreContext(const types::ChatKey& chat, std::vector<types::Message> context) {
  auto stored = Run(app_->Shared->contexts->Store(chat, std::move(context)));
  EXPECT_TRUE(stored) << stored.error();
}

TestServer::~TestServer() {
  // Stop comes first because the join waits for Serve to return.
  app_->Stop();
  serving_.join();
  // Database statements and password hashes of this server's requests may still be handing their
  // results to its event loop; it must outlive them.
  utils::WaitForWorkInFlight();
}

}  // namespace testkit
