/*
 * Decodes a request's JSON body into the caller's object and passes the decoder's result through.
 */
#pragma once
// JSON body binding.
#include <expected>
#include <string>

#include "http/context.hpp"
#include "utils/json.hpp"

namespace http {

template <class T>
std::expected<void, std::string> BindJSON(const Context& ctx, T& out) {
  return wire::Decode(ctx.Body(), out);
}

}  // namespace http
