#pragma once
// Each test process gets a database of its own ("vt_<pid>") on the server named by
// VESPERINE_TEST_DSN, with sql/schema.sql loaded; it is dropped when the process ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/mysql/mysql.hpp"
#include "store/mysql/run_sync.hpp"

namespace testdb {

bool Available();          // VESPERINE_TEST_DSN is set
const std::string& Dsn();  // DSN of this process's database (made on first call)
const std::string& Name();

// Empties every table and loads the schema again, which puts the initial rows back.
void Reset();
void LoadSchema();

// A handle on this process's database, shared by its tests.
std::shared_ptr<store::Mysql> Db();

// Statements outside the layer, on a connection of their own; throw on failure.
void Exec(std::string_view sql);
std::vector<std::vector<std::string>> Rows(std::string_view sql);
std::string Scalar(std::string_view sql);

}  // namespace testdb

// Tests that touch tables: skipped without a server, tables reset before each test.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testdb::Available())
      GTEST_SKIP() << "VESPERINE_TEST_DSN is not set: no database to test against";
    testdb::Reset();
    db = testdb::Db();
  }

  template <class T>
  T Sync(boost::asio::awaitable<T> task) {
    return store::RunSync(std::move(task));
  }

  std::shared_ptr<store::Mysql> db;
};
