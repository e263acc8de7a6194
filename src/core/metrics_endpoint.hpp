#pragma once
// The operators' scrape listener of the [Metrics] table, beside the server's own.
#include <expected>
#include <memory>
#include <string>

#include "metrics/exporter.hpp"

namespace store {
class Mysql;
}

namespace core {

class AppServer;

// Binds the [Metrics] address and serves scrapes on the server's event loop; a null
// exporter when the table names no address. The exporter must go before the server.
std::expected<std::unique_ptr<metrics::Exporter>, std::string> StartMetrics(AppServer& app,
                                                                            store::Mysql& db);

}  // namespace core
