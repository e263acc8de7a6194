/*
 * Starts the server from the database: the required "chat" row, then the optional "providers" row,
 * then metrics, then serving. A step that fails ends the start with its error text, before the
 * listener is bound.
 */
#include "core/app_server.hpp"
#include "core/memory_trim.hpp"
#include "core/metrics_endpoint.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/mysql/run_sync.hpp"
#include "types/providers.hpp"

namespace core {

std::expected<void, std::string> AppServer::Run(store::Mysql& db) {
  auto row = store::RunSync(db.First<model::Config>("marker", {std::string("chat")}));
  if (!row) return std::unexpected(row.error().message);
  if (auto loaded = LoadChatConfig(row->Config); !loaded) return loaded;
  // Without the row every model goes to the "chat" row's address.
  auto providers =
      store::RunSync(db.First<model::Config>("marker", {std::string(types::kProvidersKey)}));
  if (!providers && !providers.error().not_found) return std::unexpected(providers.error().message);
  if (providers) {
    if (auto loaded = LoadProviders(providers->Config); !loaded) return loaded;
  }
  // The exporter and the trimmer are locals and so last until ListenAndServe returns; the trimmer
  // is destroyed first.
  auto exporter = StartMetrics(*this, db);
  if (!exporter) return std::unexpected(exporter.error());
  const MemoryTrimmer trimmer;
  return ListenAndServe();
}

}  // namespace core
