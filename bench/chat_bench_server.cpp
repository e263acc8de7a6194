// The chat routes of the server behind its filters, for the load driver, with a stand-in
// for the login endpoint: GET /api/user/login?id=N opens a chat session for user N and
// answers its session id. Until the entry wires every service this is what the load
// driver measures.
//   chat_bench_server --dsn DSN --upstream URL [--listen HOST:PORT] [--threads N]
// prints the bound port on its first line and serves until killed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/app_server.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "handler/routes.hpp"
#include "store/mysql/mysql.hpp"
#include "types/chat_session.hpp"
#include "utils/string.hpp"

namespace {

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: chat_bench_server --dsn DSN --upstream URL [--listen HOST:PORT] "
               "[--threads N]\n");
  std::exit(2);
}

boost::asio::awaitable<void> Login(core::AppServer& app, http::Context& ctx) {
  const auto id = param::GetInt(ctx, "id", 0);
  if (id <= 0) {
    resp::ERROR(ctx, "id");
    co_return;
  }
  types::ChatSession session;
  session.SessionId = "bench-" + std::to_string(id);
  session.ClientIP = ctx.ClientIP();
  session.Username = "bench" + std::to_string(id);
  session.UserId = static_cast<uint64_t>(id);
  app.PutChatSession(session.SessionId, session);
  (void)handler::SetLoginUser(ctx, session.UserId);
  resp::SUCCESS(ctx, session.SessionId);
}

}  // namespace

int main(int argc, char** argv) {
  types::AppConfig config;
  config.Listen = "127.0.0.1:0";
  config.Session.SecretKey = utils::RandString(64);
  config.Session.Name = "CHAT_SESSION_ID";
  config.Session.Path = "/";
  config.Session.MaxAge = 86400;
  config.Session.HttpOnly = true;
  std::string upstream_url;
  unsigned threads = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (arg == "--dsn")
      config.MysqlDns = value;
    else if (arg == "--upstream")
      upstream_url = value;
    else if (arg == "--listen")
      config.Listen = value;
    else if (arg == "--threads")
      threads = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    else
      Usage();
  }
  if (config.MysqlDns.empty() || upstream_url.empty()) Usage();

  auto app = core::NewServer(config);
  app->Engine.SetThreads(threads);
  app->Init(false);
  auto db = store::NewMysql(store::NewDbConfig(), config);
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.error().message.c_str());
    return 1;
  }
  app->ChatConfig.ApiURL = upstream_url;
  auto chat = handler::NewChatHandler(config, *app, *db);
  if (!chat) {
    std::fprintf(stderr, "chat handler: %s\n", chat.error().c_str());
    return 1;
  }
  handler::RegisterChatRoutes(*app, **chat);
  app->Engine.Group("/api/user/").GET("login", [&app](http::Context& c) { return Login(*app, c); });
  if (auto listened = app->Engine.Listen(config.Listen); !listened) {
    std::fprintf(stderr, "%s\n", listened.error().c_str());
    return 1;
  }
  std::printf("%u\n", app->Engine.Port());
  std::fflush(stdout);
  auto served = app->Engine.Serve();
  if (!served) std::fprintf(stderr, "%s\n", served.error().c_str());
  return served ? 0 : 1;
}
