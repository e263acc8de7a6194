#!/usr/bin/env bash
# One command to a running server: packages, release build, a local MariaDB under
# var/mariadb (created once, reused), config.toml (created when missing), then the
# server in the foreground. Ctrl-C stops the server and the MariaDB this script started.
#   VESPERINE_DB_PORT (default 3307): the local MariaDB's loopback port.
#   Extra arguments go to the server (e.g. --debug=false).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh

cmake --preset release >/dev/null && cmake --build --preset release
bin="$root/build/release/vesperine"

source scripts/mariadb.sh
port=${VESPERINE_DB_PORT:-3307}
dbdir="$root/var/mariadb"
MARIADB_PID=""
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  mariadb_stop
}
trap cleanup EXIT

# Reuse a MariaDB that still runs on this directory (an earlier run killed hard);
# otherwise start one (the data directory is created on the first run).
MARIADB_SOCKET="$dbdir/mysqld.sock"
if mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" -e 'select 1' >/dev/null 2>&1; then
  echo "run: reusing the MariaDB already running on $dbdir"
else
  mariadb_start "$dbdir" "$port"
fi

mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" <<'SQL'
CREATE DATABASE IF NOT EXISTS vesperine CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER IF NOT EXISTS 'vesperine'@'127.0.0.1' IDENTIFIED BY 'vesperine';
GRANT ALL ON vesperine.* TO 'vesperine'@'127.0.0.1';
SQL
# The schema is loaded once, on the first run that finds sql/schema.sql.
if [ -f sql/schema.sql ] && [ ! -f "$dbdir/schema.loaded" ]; then
  mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" vesperine <sql/schema.sql
  touch "$dbdir/schema.loaded"
fi

# A missing config.toml is written by the server itself (its first start creates the
# default file, then stops at the empty database connection text); the connection
# text of the local MariaDB is then filled in.
dsn="vesperine:vesperine@tcp(127.0.0.1:$port)/vesperine?charset=utf8mb4&parseTime=True&loc=Local"
if [ ! -f config.toml ]; then
  "$bin" --config config.toml >/dev/null 2>&1 || true
  [ -f config.toml ] || { echo "run: could not create config.toml" >&2; exit 1; }
  echo "run: created config.toml"
fi
if grep -q '^MysqlDns = ""$' config.toml; then
  sed -i "s|^MysqlDns = \"\"\$|MysqlDns = \"${dsn//&/\\&}\"|" config.toml
  echo "run: config.toml uses the local MariaDB on port $port"
fi

# A new file gets a generated administrator password, shown this once.
if grep -q '^  Password = ""$' config.toml; then
  admin_pw=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
  sed -i "s|^  Password = \"\"\$|  Password = \"$admin_pw\"|" config.toml
  echo "run: administrator sign-in (POST /api/admin/login): admin / $admin_pw"
fi
listen=$(sed -n 's/^Listen = "\(.*\)"$/\1/p' config.toml)
echo "run: serving on http://${listen:-0.0.0.0:80} (API under /api/)"

# The server runs as a child so that INT and TERM reach it and the clean-up still runs.
"$bin" --config config.toml "$@" &
server_pid=$!
trap 'kill -TERM "$server_pid" 2>/dev/null || true' INT TERM
status=0
while :; do
  wait "$server_pid" && status=0 || status=$?
  kill -0 "$server_pid" 2>/dev/null || break  # wait was interrupted by a signal
done
server_pid=""
exit "$status"
