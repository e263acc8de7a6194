#include "support/private_db.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"

namespace testsupport {

namespace {

// Runs a bash text with the server functions at hand; its arguments are $1, $2, ...
std::string Shell(const std::string& text, const std::vector<std::string>& args) {
  return RunWithScripts("private database", {"mariadb.sh"}, text, args, 120);
}

}  // namespace

PrivateDb::PrivateDb() {
  port_ = static_cast<uint16_t>(std::stoi(Shell("free_port", {})));
  Start();
  // A path join: GCC 12 sees a false array-bounds fault in a string concatenation here.
  const std::string schema =
      (std::filesystem::path(VESPERINE_SOURCE_DIR) / "sql/schema.sql").string();
  Shell(
      "mariadb --no-defaults -uroot --socket=\"$1/mysqld.sock\" -e \""
      "CREATE DATABASE vesperine CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"
      "CREATE USER 'vesperine'@'127.0.0.1' IDENTIFIED BY 'vesperine';"
      "GRANT ALL ON *.* TO 'vesperine'@'127.0.0.1';\" && "
      "mariadb --no-defaults -uroot --socket=\"$1/mysqld.sock\" vesperine <\"$2\"",
      {dir_.path().string(), schema});
  dsn_ = "vesperine:vesperine@tcp(127.0.0.1:" + std::to_string(port_) +
         ")/vesperine?charset=utf8mb4&parseTime=True&loc=Local";
}

PrivateDb::~PrivateDb() {
  if (pid_ > 0) {
    Resume();
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && !ProcessGone(pid_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ProcessGone(pid_)) Kill();
  }
}

void PrivateDb::Pause() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  paused_ = true;
}

void PrivateDb::Resume() {
  if (pid_ <= 0 || !paused_) return;
  ::kill(pid_, SIGCONT);
  paused_ = false;
}

void PrivateDb::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  for (int i = 0; i < 200 && !ProcessGone(pid_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pid_ = -1;
}

void PrivateDb::Start() {
  // The server's output goes to a file: it must not hold the pipes of the shell, which
  // shows the file when the start fails.
  pid_ =
      std::stoi(Shell("mariadb_start \"$1\" \"$2\" >\"$1/start.log\" 2>&1 || { cat "
                      "\"$1/start.log\" >&2; exit 1; }; "
                      "echo \"$MARIADB_PID\"",
                      {dir_.path().string(), std::to_string(port_)}));
}

std::string PrivateDb::Query(const std::string& sql) const {
  return Shell("mariadb --no-defaults -uroot --socket=\"$1/mysqld.sock\" -N -B vesperine -e \"$2\"",
               {dir_.path().string(), sql});
}

}  // namespace testsupport
