/*
 * Starts the scrape listener when an address is configured, and gives it one sampler that counts
 * the shared upstream keys in the database at read time.
 */
#include "core/metrics_endpoint.hpp"

#include "core/app_server.hpp"
#include "http/listen_address.hpp"
#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"

namespace core {
namespace {

// Rows of the key table that belong to no user: the pool requests draw from.
metrics::Sampler PoolKeys(store::Mysql& db) {
  // The reader keeps a reference to `db`, so the database object must outlive the exporter that
  // owns this sampler.
  return metrics::Sampler{.name = "vesperine_pool_keys_available",
                          .help = "Upstream API keys in the shared pool.",
                          .read = [&db]() -> boost::asio::awaitable<std::optional<double>> {
                            const uint64_t pool_owner = 0;
                            auto n = co_await db.Count<model::ApiKey>("user_id = ?", {pool_owner});
                            // A failed count yields no value rather than 0, which would look like
                            // an empty pool.
                            if (!n) co_return std::nullopt;
                            co_return static_cast<double>(*n);
                          }};
}

}  // namespace

std::expected<std::unique_ptr<metrics::Exporter>, std::string> StartMetrics(AppServer& app,
                                                                            store::Mysql& db) {
  const std::string& listen = app.AppConfig.Metrics.Listen;
  // This is a success holding a null pointer, so callers must check the pointer as well as the
  // expected.
  if (listen.empty()) return nullptr;
  LOG_INFOF("metrics: http://{}/metrics", listen);
  auto endpoint = http::ResolveListenAddress(listen);
  if (!endpoint) return std::unexpected(endpoint.error());
  std::vector<metrics::Sampler> samplers;
  samplers.push_back(PoolKeys(db));
  return metrics::Exporter::Start(app.Engine.Io(), endpoint->endpoint, endpoint->dual_stack, listen,
                                  std::move(samplers));
}

}  // namespace core
