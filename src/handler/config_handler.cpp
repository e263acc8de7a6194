/*
 * Serves the settings groups, each one a model::Config row that holds its JSON as text and is
 * looked up by "marker". Update checks a group and writes it back, Get decodes it for reading, and
 * StoredProviders parses the providers group for the other two endpoints. They list model names
 * and count pool keys from it. No settings are kept in memory here, so each call reads the row
 * again.
 */
#include "handler/config_handler.hpp"

#include <algorithm>
#include <boost/describe/class.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chat/provider/providers.hpp"
#include "handler/admin_mark.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "store/model/pool_key.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "types/providers.hpp"
#include "types/settings.hpp"
#include "types/texts.hpp"
#include "utils/json.hpp"

namespace handler {
namespace {

// Config stays plain JSON because groups differ in shape; Update then insists on an object.
struct ConfigUpdate {
  std::string Key;
  nlohmann::json Config;
};
BOOST_DESCRIBE_STRUCT(ConfigUpdate, (), (Key, Config))

// Users may read the settings but not the upstream keys kept in them, nor the providers'
// proxies, whose addresses may hold a password.
void BlankApiKeys(nlohmann::json& v) {
  if (v.is_object()) {
    // Edits the tree in place at any depth. An "api_key" is blanked whatever its type; a "proxy"
    // only when it is a string, so a proxy object is searched like any other member.
    for (auto& [name, member] : v.items()) {
      if (name == "api_key" || (name == "proxy" && member.is_string()))
        member = "";
      else
        BlankApiKeys(member);
    }
  } else if (v.is_array()) {
    // Needed for keys inside lists, as in [{"api_key":"k"}], which becomes [{"api_key":""}]. Plain
    // values end the recursion.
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
  // The server reads this group at its next start: it must be one it can start with.
  if (body.Key == types::kProvidersKey) {
    // The parsed result is dropped. StoredProviders uses the same parser on the stored text, so a
    // group refused here would read there as no providers.
    if (auto checked = chat::provider::ParseProviders(text); !checked) {
      resp::ERROR(ctx, std::string(types::text::kBadProvidersPrefix) + checked.error());
      co_return;
    }
  }

  auto row = co_await db_->First<model::Config>("marker", {body.Key});
  if (!row) {
    // Only a row that is really absent leads to an insert; any other lookup error ends the
    // request, so a failed read is not mistaken for a new group.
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
  // The row just read is changed and saved, with the two fields to write named explicitly.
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
  // Decoding into a map demands a JSON object at the top; other text is answered as an error.
  if (auto decoded = JsonDecode(row->Config, group); !decoded) {
    resp::ERROR(ctx, decoded.error());
    co_return;
  }
  nlohmann::json answer(group);
  // Blanks the decoded copy only; the stored row keeps its keys.
  if (!IsAdmin(ctx)) BlankApiKeys(answer);
  resp::SUCCESS(ctx, answer);
}

namespace {

// The stored providers; none when the row is missing or cannot be read.
boost::asio::awaitable<std::vector<types::Provider>> StoredProviders(store::Mysql& db) {
  auto row = co_await db.First<model::Config>("marker", {std::string(types::kProvidersKey)});
  // With the empty list AllGptModels still answers the fixed names, and ProviderKeys still counts
  // the default provider.
  if (!row) co_return std::vector<types::Provider>{};
  auto providers = chat::provider::ParseProviders(row->Config);
  co_return providers ? std::move(*providers) : std::vector<types::Provider>{};
}

}  // namespace

boost::asio::awaitable<void> ConfigHandler::AllGptModels(http::Context& ctx) {
  // The fixed names come first and a stored name is added only if not yet present: fixed a, b and
  // stored b, c, c give a, b, c.
  std::vector<std::string> models(types::GptModels.begin(), types::GptModels.end());
  for (auto& m : chat::provider::OfferedModels(co_await StoredProviders(*db_)))
    if (std::find(models.begin(), models.end(), m) == models.end()) models.push_back(std::move(m));
  resp::SUCCESS(ctx, models);
}

boost::asio::awaitable<void> ConfigHandler::ProviderKeys(http::Context& ctx) {
  if (!RequireAdmin(ctx)) co_return;
  std::vector<std::string> names = {""};  // the default provider
  for (auto& p : co_await StoredProviders(*db_)) names.push_back(std::move(p.Name));
  std::map<std::string, int64_t> counts;
  for (const auto& name : names) {
    // Pool keys are the rows with user_id 0. One query runs per name, and a provider without keys
    // is reported as 0 rather than left out.
    auto count =
        co_await db_->Count<model::PoolKey>("user_id = ? AND provider = ?", {uint64_t{0}, name});
    if (!count) {
      resp::ERROR(ctx, types::text::kOperationFailed);
      co_return;
    }
    counts[name] = static_cast<int64_t>(*count);
  }
  resp::SUCCESS(ctx, counts);
}

}  // namespace handler
