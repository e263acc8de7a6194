// Search latency through the running server: for each query, ROUNDS requests one after
// another on one kept-alive connection, each timed from the write to the last byte read.
//   search_driver --server HOST:PORT --cookie 'NAME=VALUE' --rounds N QUERY...
// A query "GET /path" is a GET of that path instead (a page of another endpoint, to compare).
// Prints per query: hits (total; -1 for a GET), p50 and p99 in milliseconds.
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace http = boost::beast::http;

int main(int argc, char** argv) {
  std::string server = "127.0.0.1:8080", cookie, path = "/api/chat/search";
  int rounds = 200;
  std::vector<std::string> queries;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--server" && i + 1 < argc)
      server = argv[++i];
    else if (arg == "--cookie" && i + 1 < argc)
      cookie = argv[++i];
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::stoi(argv[++i]);
    else
      queries.push_back(arg);
  }
  const auto colon = server.rfind(':');
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::socket socket(io);
  asio::connect(socket, resolver.resolve(server.substr(0, colon), server.substr(colon + 1)));
  boost::beast::flat_buffer buffer;
  for (const auto& query : queries) {
    const bool get = query.starts_with("GET ");
    http::request<http::string_body> req(get ? http::verb::get : http::verb::post,
                                         get ? query.substr(4) : path, 11);
    req.set(http::field::host, server);
    req.set(http::field::cookie, cookie);
    if (!get) {
      req.set(http::field::content_type, "application/json");
      req.body() = nlohmann::json{{"query", query}, {"page", 1}, {"pageSize", 20}}.dump();
    }
    req.prepare_payload();
    std::vector<double> ms;
    long total = -1;
    for (int r = 0; r < rounds + 5; ++r) {  // five to warm up
      const auto start = std::chrono::steady_clock::now();
      http::write(socket, req);
      http::response<http::string_body> res;
      http::read(socket, buffer, res);
      const auto took =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (r == 0) {
        auto body = nlohmann::json::parse(res.body(), nullptr, false);
        if (body.is_discarded() || body["code"] != 0) {
          std::fprintf(stderr, "search_driver: %s: %s\n", query.c_str(), res.body().c_str());
          return 1;
        }
        if (!get) total = body["data"]["total"];
      }
      if (r >= 5) ms.push_back(took);
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
      return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
    };
    std::printf("query %-24s hits %8ld  p50 %8.3f ms  p99 %8.3f ms\n",
                ("\"" + query + "\"").c_str(), total, at(0.50), at(0.99));
  }
  return 0;
}
