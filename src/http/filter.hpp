#pragma once
// Handlers and filters of the HTTP engine. A filter passes a request on by awaiting
// its Next, or answers it and returns without doing so.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <vector>

namespace http {

class Context;
class Next;

using Handler = std::function<boost::asio::awaitable<void>(Context&)>;
using Filter = std::function<boost::asio::awaitable<void>(Context&, Next)>;

// The filters of one request followed by its final handler.
struct Chain {
  const std::vector<Filter>* filters;
  const Handler* last;
};

// The rest of the chain behind the filter that holds it.
class Next {
 public:
  Next(const Chain& chain, std::size_t index, Context& ctx)
      : chain_(&chain), index_(index), ctx_(&ctx) {}
  boost::asio::awaitable<void> operator()() const;

 private:
  const Chain* chain_;
  std::size_t index_;
  Context* ctx_;
};

}  // namespace http
