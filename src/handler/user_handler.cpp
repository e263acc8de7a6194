#include "handler/user_handler.hpp"

#include "store/mysql/mysql.hpp"
#include "utils/region/searcher.hpp"

namespace handler {

UserHandler::UserHandler(const types::AppConfig& config, core::AppServer& app,
                         std::shared_ptr<store::Mysql> db,
                         std::shared_ptr<const utils::RegionSearcher> searcher)
    : BaseHandler{app, config}, db(std::move(db)), searcher(std::move(searcher)) {}

}  // namespace handler
