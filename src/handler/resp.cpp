/*
 * Encodes the answer envelopes and writes them as JSON. As the HTTP status is 200 even for
 * failures, clients must tell the outcome from the code in the body.
 */
#include "handler/resp.hpp"

#include "types/texts.hpp"

namespace resp {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";

std::string Envelope(types::BizCode code, std::string_view message = {}) {
  types::BizVo vo;
  vo.Code = code;
  vo.Message = message;
  return wire::Encode(vo);
}

// The fixed envelopes, encoded once.
const std::string& SuccessBody() {
  // A function-local static is built on first use, once even with several threads, and then shared
  // by later answers.
  static const std::string body = Envelope(types::Success);
  return body;
}
const std::string& FailedBody() {
  static const std::string body = Envelope(types::Failed);
  return body;
}
const std::string& NotAuthBody() {
  static const std::string body = Envelope(types::NotAuthorized, types::text::kNotAuthorized);
  return body;
}

}  // namespace

void Write(http::Context& ctx, const types::BizVo& vo) { ctx.Data(200, kJson, wire::Encode(vo)); }

void SUCCESS(http::Context& ctx) { ctx.Data(200, kJson, SuccessBody()); }

void ERROR(http::Context& ctx, std::string_view message) {
  // Without a message the body is constant, so the prepared text serves and nothing is encoded.
  if (message.empty()) {
    ctx.Data(200, kJson, FailedBody());
    return;
  }
  ctx.Data(200, kJson, Envelope(types::Failed, message));
}

void NotAuth(http::Context& ctx) { ctx.Data(200, kJson, NotAuthBody()); }

}  // namespace resp
