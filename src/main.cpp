// Entry of the server (Part 1.1): flags, the configuration, then the services in the
// order of the registration table. The first failure writes one fatal line with the
// standard line logger and ends the process with status 1.
#include <string>

#include "core/config.hpp"
#include "core/entry.hpp"
#include "logger/logger.hpp"
#include "logger/stdlog.hpp"

namespace {

// Builds every service in the order of Part 1.1's registration table (one instance
// each; rows the table registers but nothing asks for are never built) and serves.
int run(const core::Flags& flags) {
  LOG_INFO("Loading config file: ", flags.configFile);

  // Row 1: the configuration (Part 1.2).
  auto loaded = core::LoadConfig(flags.configFile);
  if (!loaded) stdlog::Fatal(loaded.error());
  const types::AppConfig& config = *loaded;

  // Row 2: NewServer(config) -> AppServer (Part 2.1).          TODO(lead): server module.
  // Row 3: server.Init(flags.debugMode) (Parts 2.1, 2.2).      TODO(lead): server module.
  (void)flags.debugMode;

  // Row 4: NewDbConfig() -> database settings (Part 3.1).      TODO(lead): database module.
  // Row 5: NewMysql(settings, config) -> database (Part 3.1).  TODO(lead): database module.
  //   Stand-in until the database module lands: an empty connection text is the
  //   database's error, so a first start (new file, empty MysqlDns) ends here with 1.
  if (config.MysqlDns.empty()) stdlog::Fatal("database: empty connection text");

  // Row 6: region searcher from res/ (Part 6.2).              TODO(lead): region searcher.
  // Row 7: NewLevelDB() (Part 3.3): registered only; nothing asks for it, never built.
  // Row 8: NewChatRoleService(db) (Part 7.1).                 TODO(lead): service module.
  // Row 9: InitChatRoles(service) (Part 7.2).                 TODO(lead): service module.
  // Row 10: NewAdminHandler(config, server, db) (Part 2.4).   TODO(lead): handlers.
  // Row 11: NewChatRoleHandler(config, server, service).      TODO(lead): handlers.
  // Row 12: NewUserHandler(config, server, db, searcher).     TODO(lead): handlers.
  // Row 13: NewChatHandler(config, server, db).               TODO(lead): handlers.
  // Row 14: NewApiKeyHandler(config, server, db).             TODO(lead): handlers.
  // Row 15: NewConfigHandler(config, server, db).             TODO(lead): handlers.
  // Row 16: routes "/api/admin/".                             TODO(lead): handlers.
  // Row 17: routes "/api/chat/role/".                         TODO(lead): handlers.
  // Row 18: routes "/api/user/".                              TODO(lead): handlers.
  // Row 19: routes "/api/chat/".                              TODO(lead): handlers.
  // Row 20: routes "/api/apikey/".                            TODO(lead): handlers.
  // Row 21: routes "/api/config/".                            TODO(lead): handlers.
  // Row 22: server.Run(db): chat settings, "http://%s", serve; its error is fatal.
  //                                                           TODO(lead): run.
  stdlog::Fatal("server: not built yet");
}

}  // namespace

int main(int argc, char** argv) { return run(core::ParseFlagsOrExit(argc, argv)); }
