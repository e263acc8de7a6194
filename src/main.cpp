// Entry of the server: flags, the configuration, then every service in the fixed
// order of construction. The first failure writes one fatal line with the standard
// line logger and ends the process with status 1.
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "chat/call_quota.hpp"
#include "chat/chat_service.hpp"
#include "chat/registry.hpp"
#include "core/app_server.hpp"
#include "core/config.hpp"
#include "core/entry.hpp"
#include "core/init.hpp"
#include "handler/admin_handler.hpp"
#include "handler/admin_ops_handler.hpp"
#include "handler/api_key_handler.hpp"
#include "handler/chat_handler.hpp"
#include "handler/chat_role_handler.hpp"
#include "handler/config_handler.hpp"
#include "handler/routes.hpp"
#include "handler/user_handler.hpp"
#include "logger/logger.hpp"
#include "logger/stdlog.hpp"
#include "service/chat_role_service.hpp"
#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"
#include "store/mysql/run_sync.hpp"
#include "store/mysql/schema_upgrade.hpp"
#include "store/mysql/search_backfill.hpp"
#include "utils/region/searcher.hpp"

namespace {

// SIGINT and SIGTERM stop the server: no more connections are accepted and open ones
// are closed. The process ends when that drain returns from the serving call; one that
// has not finished by the deadline is cut off and the process ends with status 1, so that
// a supervisor sees an unclean stop.
constexpr std::chrono::seconds kDrainDeadline{5};

void HandleStopSignals(core::AppServer& app) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  std::thread([set, &app] {
    int sig = 0;
    sigwait(&set, &sig);
    LOG_INFO("stopping on ", sig == SIGINT ? "SIGINT" : "SIGTERM");
    app.Stop();
    std::this_thread::sleep_for(kDrainDeadline);
    LOG_WARNF("stopping: open work did not end within {} s; cut off", kDrainDeadline.count());
    std::fflush(stderr);
    _exit(1);
  }).detach();
}

// Every thread started from here on inherits the blocked stop signals, so only the
// waiting thread above receives them.
void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

template <class T>
T Require(std::expected<T, std::string> built) {
  if (!built) stdlog::Fatal(built.error());
  return std::move(*built);
}

int run(const core::Flags& flags) {
  LOG_INFO("Loading config file: ", flags.configFile);
  BlockStopSignals();

  // The configuration.
  const types::AppConfig config = Require(core::LoadConfig(flags.configFile));

  // The chat sockets, then the server with the shared state and its filters; the server
  // goes first.
  chat::Registry chats(config.Chat.MaxSocketsPerUser);
  auto app = core::NewServer(config, chats);
  auto& shared = *app->Shared;
  app->Init(flags.debugMode);

  // The database settings and the pooled handle.
  auto db = store::NewMysql(store::NewDbConfig(), config);
  if (!db) stdlog::Fatal(db.error().message);

  // What an older schema lacks is added before anything reads it; on a large table that
  // takes as long as it takes.
  store::Mysql unhurried = (*db)->Unhurried();
  auto upgraded = store::RunSync(store::UpgradeSchema(unhurried));
  if (!upgraded)
    stdlog::Fatal("schema upgrade failed: " + upgraded.error().message +
                  " (load sql/schema.sql as a user with ALTER rights)");
  for (const auto& column : *upgraded) LOG_INFO("schema upgraded: added ", column);
  // Once per database: the search tokens of history stored before there were any.
  if (auto filled = store::RunSync(store::BackfillSearchText(unhurried)); !filled)
    LOG_ERROR("search tokens of earlier history not written: ", filled.error().message);
  else if (*filled > 0)
    LOG_INFO("search tokens written for ", *filled, " earlier history rows");
  // Calls still held by the prompts of an earlier run go back.
  if (auto returned = store::RunSync(chat::ReturnStaleCalls(**db)); !returned)
    LOG_ERROR("held calls of an earlier run not given back: ", returned.error().message);
  else if (*returned > 0)
    LOG_INFO("gave back ", *returned, " calls held by an earlier run");

  // The chat role service; an empty role table is seeded.
  auto roles = service::NewChatRoleService(*db);
  if (auto seeded = store::RunSync(core::InitChatRoles(*roles)); !seeded)
    stdlog::Fatal(seeded.error());

  // The administrator handler and its routes.
  auto admin = std::make_unique<handler::AdminHandler>(config, chats, *shared.admin_login_attempts);
  handler::RegisterAdminRoutes(app->Engine, *admin);

  // The chat role handler and its route.
  auto role_handler = std::make_unique<handler::ChatRoleHandler>(config, chats, *roles);
  handler::RegisterChatRoleRoutes(app->Engine, *role_handler);

  // The region database, the user handler and its routes.
  auto region = utils::RegionSearcher::FromFile();
  if (!region) stdlog::Fatal(region.error());
  auto searcher = std::make_shared<const utils::RegionSearcher>(std::move(*region));
  auto users =
      std::make_unique<handler::UserHandler>(config, chats, shared, app->ChatConfig, *db, searcher);
  handler::RegisterUserRoutes(app->Engine, *users);

  // The prompt path, then the chat handler and its routes.
  chat::ChatService chat_service({chats, *shared.contexts, app->Upstream, **db,
                                  static_cast<std::size_t>(config.Chat.MaxPromptBytes)},
                                 shared_state::SessionFinder(*shared.sessions),
                                 chat::UpstreamDeadlines(config.Upstream));
  auto chat = handler::NewChatHandler(config, chats, shared, chat_service, *db);
  handler::RegisterChatRoutes(app->Engine, *chat);

  // The API key handler and its routes.
  auto keys = std::make_unique<handler::ApiKeyHandler>(config, chats, *db);
  handler::RegisterApiKeyRoutes(app->Engine, *keys);

  // The settings handler and its routes.
  auto settings = std::make_unique<handler::ConfigHandler>(config, chats, *db);
  handler::RegisterConfigRoutes(app->Engine, *settings);

  // The administrator's actions on keys and accounts.
  auto admin_ops = std::make_unique<handler::AdminOpsHandler>(config, chats, *db);
  handler::RegisterAdminOpsRoutes(app->Engine, *admin_ops);

  // The key-value store is registered but nothing asks for it: never opened.

  // Load the chat settings and serve until the listener fails or a stop signal.
  HandleStopSignals(*app);
  auto served = app->Run(**db);
  if (!served) stdlog::Fatal(served.error());
  LOG_INFO("stopped");
  std::fflush(stderr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks (long prompts, their request bodies) get mappings of their own, given back
  // when freed. Left to itself glibc raises this threshold after the first such block and
  // keeps later ones in per-thread arenas, whose high-water marks then add up.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Small blocks freed go straight back to be merged with their neighbours: kept apart in
  // fast bins, those of thousands of closed sockets leave holes no later socket fits in.
  mallopt(M_MXFAST, 0);
  return run(core::ParseFlagsOrExit(argc, argv));
}
