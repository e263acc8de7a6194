#include "utils/user.hpp"

#include "core/session_keys.hpp"
#include "http/session.hpp"

namespace utils {

std::expected<void, std::string> SetLoginUser(http::Context& ctx, uint64_t user_id) {
  auto& session = ctx.GetSession();
  session.Set(std::string(core::kSessionUserId), std::to_string(user_id));
  return session.Save();
}

}  // namespace utils
