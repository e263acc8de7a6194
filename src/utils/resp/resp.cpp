/*
 * Answers go out through Write as a JSON envelope with HTTP status 200, even for failures and
 * refusals, so a client must read the outcome from Code and not from the status.
 */
#include "utils/resp/resp.hpp"

namespace resp {

void Write(http::Context& ctx, const types::BizVo& vo) {
  ctx.Data(200, "application/json; charset=utf-8", wire::Encode(vo));
}

void SUCCESS(http::Context& ctx) {
  types::BizVo vo;
  vo.Code = types::Success;
  Write(ctx, vo);
}

void ERROR(http::Context& ctx, std::string_view message) {
  types::BizVo vo;
  vo.Code = types::Failed;
  vo.Message = message;
  Write(ctx, vo);
}

void NotAuth(http::Context& ctx) {
  types::BizVo vo;
  vo.Code = types::NotAuthorized;
  vo.Message = "Not Authorized";
  Write(ctx, vo);
}

}  // namespace resp
