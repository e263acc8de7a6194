// Serves one trivial route through every filter on one thread, for load tests:
//   http_driver PORT COOKIE_FILE
// writes a valid login cookie ("Cookie" header value) to COOKIE_FILE, then serves
// GET /api/bench until killed.
#include <cstdio>
#include <fstream>
#include <string>

#include "core/app_server.hpp"
#include "core/middleware.hpp"
#include "handler/resp.hpp"
#include "http/context.hpp"
#include "http/cookie_store.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT COOKIE_FILE\n", argv[0]);
    return 2;
  }
  types::AppConfig config;
  config.Listen = std::string("127.0.0.1:") + argv[1];
  config.Session.SecretKey = "bench-secret-bench-secret-bench-secret-bench-secret-bench-secret";
  config.Session.Name = "CHAT_SESSION_ID";
  config.Session.Path = "/";
  config.Session.MaxAge = 86400 * 30;
  config.Session.HttpOnly = true;

  auto app = core::NewServer(config);
  app->Engine.SetThreads(1);
  app->Init(false);
  app->Engine.Group("/api/").GET("bench", [](http::Context& ctx) -> boost::asio::awaitable<void> {
    resp::SUCCESS(ctx);
    co_return;
  });

  http::CookieStore store(core::cookieOptions(config.Session));
  std::ofstream(argv[2])
      << config.Session.Name << "="
      << store.Encode({{"SESSION_USER_ID", "1"}}, http::CookieStore::Now()).value() << "\n";
  auto served = app->ListenAndServe();
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().c_str());
    return 1;
  }
  return 0;
}
