#include "handler/config_handler.hpp"

#include <boost/describe/class.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "handler/admin_mark.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "types/settings.hpp"
#include "types/texts.hpp"
#include "utils/json.hpp"

namespace handler {
namespace {

struct ConfigUpdate {
  std::string Key;
  nlohmann::json Config;
};
BOOST_DESCRIBE_STRUCT(ConfigUpdate, (), (Key, Config))

// Users may read the settings but not the upstream keys kept in them.
void BlankApiKeys(nlohmann::json& v) {
  if (v.is_object()) {
    for (auto& [name, member] : v.items()) {
      if (name == "api_key")
        member = "";
      else
        BlankApiKeys(member);
    }
  } else if (v.is_array()) {
    for (auto& e : v) BlankApiKeys(e);
  }
}

}  // namespace

boost::asio::awaitable<void> ConfigHandler::Update(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  ConfigUpdate body;
  if (!http::BindJSON(ctx, body) || body.Key.empty() || !body.Config.is_object()) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  // Members sorted, numbers shortest: the same group always gives the same text.
  std::string text = JsonEncode(body.Config);

  auto row = co_await db_->First<model::Config>("marker", {body.Key});
  if (!row) {
    if (!row.error().not_found) {
      resp::ERROR(ctx, row.error().message);
      co_return;
    }
    model::Config fresh;
    fresh.Key = body.Key;
    fresh.Config = std::move(text);
    if (auto created = co_await db_->Create(fresh); !created) {
      resp::ERROR(ctx, created.error().message);
      co_return;
    }
    resp::SUCCESS(ctx, fresh);
    co_return;
  }
  row->Config = std::move(text);
  if (auto saved = co_await db_->Updates(*row, {"Key", "Config"}); !saved) {
    resp::ERROR(ctx, saved.error().message);
    co_return;
  }
  resp::SUCCESS(ctx, *row);
}

boost::asio::awaitable<void> ConfigHandler::Get(http::Context& ctx) {
  std::string key = ctx.Query("key").value_or("");
  auto row = co_await db_->First<model::Config>("marker", {key});
  if (!row) {
    resp::ERROR(ctx, row.error().message);
    co_return;
  }
  std::map<std::string, nlohmann::json> group;
  if (auto decoded = JsonDecode(row->Config, group); !decoded) {
    resp::ERROR(ctx, decoded.error());
    co_return;
  }
  nlohmann::json answer(group);
  if (!IsAdmin(ctx)) BlankApiKeys(answer);
  resp::SUCCESS(ctx, answer);
}

boost::asio::awaitable<void> ConfigHandler::AllGptModels(http::Context& ctx) {
  resp::SUCCESS(ctx, std::vector<std::string>(types::GptModels.begin(), types::GptModels.end()));
  co_return;
}

}  // namespace handler
