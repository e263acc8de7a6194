/*
 * Each call starts the filter at index_ with a Next one further, or else the last handler.
 */
#include "http/filter.hpp"

#include "http/context.hpp"

namespace http {

boost::asio::awaitable<void> Next::operator()() const {
  const auto& filters = *chain_->filters;
  if (index_ < filters.size()) return filters[index_](*ctx_, Next(*chain_, index_ + 1, *ctx_));
  return (*chain_->last)(*ctx_);
}

}  // namespace http
