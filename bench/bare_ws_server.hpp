// What the bare floors of the chat load share: the frames' JSON shape and a plain
// multi-loop acceptor (one io_context per thread, sockets dealt out in turn).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <list>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace bare {

inline std::string Frame(std::string_view type, std::string_view content) {
  std::string out = R"({"type":")";
  out += type;
  out += R"(","content":")";
  out += content;
  out += "\"}";
  return out;
}

// Reads "--name value" pairs into the named setters; false (and the usage printed) on
// anything else.
using Flag = std::pair<std::string_view, std::function<void(const char*)>>;
inline bool ParseFlags(int argc, char** argv, std::initializer_list<Flag> flags,
                       const char* usage) {
  for (int i = 1; i < argc; i += 2) {
    const std::string_view arg = argv[i];
    const Flag* hit = nullptr;
    for (const auto& flag : flags)
      if (flag.first == arg) hit = &flag;
    if (!hit || i + 1 >= argc) {
      std::fprintf(stderr, "usage: %s\n", usage);
      return false;
    }
    hit->second(argv[i + 1]);
  }
  return true;
}

using Serve = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

// Listens on a free loopback port, prints it on the first line, and serves until killed.
inline int Run(unsigned threads, const Serve& serve) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  std::list<asio::io_context> loops;  // a list: io_context can neither move nor copy
  for (unsigned i = 0; i < threads; ++i) loops.emplace_back(1);
  tcp::acceptor acceptor(loops.front(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor.listen(asio::socket_base::max_listen_connections);
  std::printf("%u\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  auto accept = [&]() -> asio::awaitable<void> {
    auto next = loops.begin();
    for (;;) {
      tcp::socket socket =
          co_await acceptor.async_accept(next->get_executor(), asio::use_awaitable);
      asio::co_spawn(next->get_executor(), serve(std::move(socket)), asio::detached);
      if (++next == loops.end()) next = loops.begin();
    }
  };
  asio::co_spawn(loops.front(), accept, asio::detached);
  std::vector<std::thread> running;
  for (auto& loop : loops) {
    running.emplace_back([&loop] {
      auto work = asio::make_work_guard(loop);
      loop.run();
    });
  }
  for (auto& t : running) t.join();
  return 0;
}

}  // namespace bare
