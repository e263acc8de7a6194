#pragma once
// What a database made by an earlier schema lacks, added at start: the server then keeps
// working on it without an operator loading sql/schema.sql again. Each step looks first
// and changes nothing that is there, so a database user without ALTER rights is asked
// for none once the schema is current.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "store/mysql/mysql.hpp"

namespace store {

// What was added ("table" or "table.column"); an error names the step that failed.
boost::asio::awaitable<Result<std::vector<std::string>>> UpgradeSchema(Mysql& db);

}  // namespace store
