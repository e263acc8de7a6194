#pragma once
// Storage of chat roles.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"

namespace service {

class ChatRoleService {
 public:
  explicit ChatRoleService(std::shared_ptr<store::Mysql> db) : DB(std::move(db)) {}

  // Inserts a role given in its view form: the context list is stored as JSON text, the
  // database assigns the id and the times. With tx, inside that transaction.
  // Pass a named value: GCC 12 frees braced aggregate temporaries of a co_await twice.
  boost::asio::awaitable<store::Result<void>> Create(vo::ChatRole role, store::Tx* tx = nullptr);

  // Inserts a stored record as it is; rec receives its id.
  template <store::Record T>
  boost::asio::awaitable<store::Result<void>> Create(T& rec, store::Tx* tx = nullptr) {
    if (tx != nullptr) co_return co_await tx->Create(rec);
    co_return co_await DB->Create(rec);
  }

  std::shared_ptr<store::Mysql> DB;
  model::ChatRole Model;
};

std::unique_ptr<ChatRoleService> NewChatRoleService(std::shared_ptr<store::Mysql> db);

}  // namespace service
