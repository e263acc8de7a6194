#pragma once
// The HTTP interface, one registration function per route group, all of them in
// routes.cpp; the whole table, in registration order:
//
//   method  path                      handler            login
//   POST    /api/admin/login          AdminHandler.Login          open
//   GET     /api/admin/logout         AdminHandler.Logout         yes
//   GET     /api/chat/role/list       ChatRoleHandler.List        yes
//   POST    /api/user/register        UserHandler.Register        open
//   GET     /api/user/list            UserHandler.List            yes
//   POST    /api/user/login           UserHandler.Login           open
//   GET     /api/user/logout          UserHandler.Logout          yes
//   GET     /api/user/session         UserHandler.Session         yes
//   GET     /api/user/profile         UserHandler.Profile         yes
//   POST    /api/user/profile/update  UserHandler.ProfileUpdate   yes
//   any(9)  /api/chat/new             ChatHandler.ChatHandle      yes  (WebSocket)
//   GET     /api/chat/list            ChatHandler.List            yes
//   POST    /api/chat/update          ChatHandler.Update          yes
//   GET     /api/chat/remove          ChatHandler.Remove          yes
//   GET     /api/chat/history         ChatHandler.History         yes
//   GET     /api/chat/clear           ChatHandler.Clear           yes
//   GET     /api/chat/tokens          ChatHandler.Tokens          yes
//   POST    /api/chat/tokens          ChatHandler.TokensOfBody    yes
//   GET     /api/chat/limits          ChatHandler.Limits          yes
//   GET     /api/chat/stop            ChatHandler.StopGenerate    yes
//   POST    /api/apikey/add           ApiKeyHandler.Add           yes
//   GET     /api/apikey/list          ApiKeyHandler.List          admin
//   POST    /api/config/update        ConfigHandler.Update        admin
//   GET     /api/config/get           ConfigHandler.Get           yes
//   GET     /api/config/models        ConfigHandler.AllGptModels  yes
//
// The administrator's actions, RegisterAdminOpsRoutes (admin_ops_handler.hpp), after
// the table above:
//   GET     /api/admin/apikey/list    AdminOpsHandler.KeyList     admin
//   POST    /api/admin/apikey/remove  AdminOpsHandler.KeyRemove   admin
//   POST    /api/admin/apikey/enable  AdminOpsHandler.KeyEnable   admin
//   POST    /api/admin/user/status    AdminOpsHandler.UserStatus  admin
//   POST    /api/admin/user/calls     AdminOpsHandler.UserCalls   admin
//   POST    /api/admin/user/expiry    AdminOpsHandler.UserExpiry  admin
//
// Groups: "/api/admin/", "/api/chat/role/", "/api/user/", "/api/chat/",
// "/api/apikey/", "/api/config/". "any(9)" is GET, POST, PUT, PATCH, HEAD, OPTIONS,
// DELETE, CONNECT and TRACE (RouterGroup::Any). Every other route answers one method;
// another method on its path is an unknown path. "open" paths pass the authorization
// filter without a login; "yes" needs the user or the administrator mark; "admin"
// passes the filter like "yes" and the handler then demands the administrator mark.
// /api/apikey/add stores a pool key for the administrator and a user's own key for a
// user; /api/config/get blanks every "api_key" for anyone but the administrator.
#include "handler/admin_handler.hpp"
#include "handler/api_key_handler.hpp"
#include "handler/chat_handler.hpp"
#include "handler/chat_role_handler.hpp"
#include "handler/config_handler.hpp"
#include "handler/user_handler.hpp"
#include "http/engine.hpp"

namespace handler {

void RegisterAdminRoutes(http::Engine& engine, AdminHandler& h);
void RegisterChatRoleRoutes(http::Engine& engine, ChatRoleHandler& h);
void RegisterUserRoutes(http::Engine& engine, UserHandler& h);
void RegisterChatRoutes(http::Engine& engine, ChatHandler& h);
void RegisterApiKeyRoutes(http::Engine& engine, ApiKeyHandler& h);
void RegisterConfigRoutes(http::Engine& engine, ConfigHandler& h);

}  // namespace handler
