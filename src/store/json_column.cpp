/*
 * Writes the warning for `ReadJsonColumn`; defined here so that its header needs no logger
 * include.
 */
#include "store/json_column.hpp"

#include "logger/logger.hpp"

namespace store {

void WarnUnreadableJson(std::string_view table, uint64_t row_id, std::string_view column) {
  LOG_WARNF("{} row {}: {} is not JSON of the expected form; read as empty", table, row_id, column);
}

}  // namespace store
