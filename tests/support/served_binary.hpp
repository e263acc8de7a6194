#pragma once
// The built server as a whole process, run in a directory of its own with a region file and a
// configuration pointing at the test database.
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/background_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"
#include "utils/region_fixture.hpp"

namespace testsupport {

uint16_t FreePort();

class ServedBinaryTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(dir.path() / "res");
    WriteAll(dir.file("res/ip2region.db"),
             test_region::BuildDb({{"0.0.0.0", "255.255.255.255", "中国|0|上海|上海市|电信"}}));
  }

  // `rest` follows the [Session] table's secret key: more of that table, then other tables.
  void WriteConfigText(const std::string& listen, const std::string& rest) {
    WriteAll(dir.file("config.toml"), "Listen = \"" + listen + "\"\nMysqlDns = \"" + testdb::Dsn() +
                                          "\"\n\n[Session]\n  SecretKey = \"k\"\n" + rest);
  }

  BackgroundProcess Start() {
    return BackgroundProcess(VESPERINE_BINARY,
                             {"vesperine", "--debug=false", "--config", "config.toml"},
                             dir.path().string());
  }

  // Every table as the sql/schema.sql of the previous release made it (a copy kept in the
  // test tree); the test after this one gets the current schema back.
  void LoadEarlierSchema();
  void TearDown() override;

  TempDir dir;

 private:
  bool earlier_schema_ = false;
};

}  // namespace testsupport
