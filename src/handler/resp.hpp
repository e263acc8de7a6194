#pragma once
// The envelope writers: status 200 and a BizVo as JSON. None of them stops the
// handler or the chain.
#include <string>
#include <string_view>
#include <type_traits>

#include "http/context.hpp"
#include "types/biz_vo.hpp"
#include "utils/json.hpp"

namespace resp {

// Writes the envelope as the answer (appending to what is already written).
void Write(http::Context& ctx, const types::BizVo& vo);

// {"code":0}
void SUCCESS(http::Context& ctx);

// {"code":0,"data":<value>}
template <class T>
void SUCCESS(http::Context& ctx, const T& value) {
  types::BizVo vo;
  vo.Code = types::Success;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    vo.Data = wire::RawJson{wire::Encode(std::string(std::string_view(value)))};
  } else {
    vo.Data = wire::RawJson{wire::Encode(value)};
  }
  Write(ctx, vo);
}

// {"code":1} or {"code":1,"message":...}
void ERROR(http::Context& ctx, std::string_view message = {});

// {"code":400,"message":"Not Authorized"}
void NotAuth(http::Context& ctx);

}  // namespace resp
