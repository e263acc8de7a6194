#!/usr/bin/env bash
# The web app's tests: the unit tests (Vitest), then the browser tests in headless Chromium
# against the real server, a MariaDB, a private nginx and the fake upstream.
#   Uses the MariaDB of the caller when VESPERINE_TEST_DB_SOCKET and VESPERINE_TEST_DB_PORT
#   are set (scripts/test.sh does), else starts a throwaway one. The server binaries come
#   from build/$VESPERINE_PRESET (default asan), built here when missing.
#   Screenshots and logs go to build/web-e2e/. VESPERINE_WEB_SCRIPT names another browser
#   script to run in the same setting (the benchmarks do), VESPERINE_WEB_UNIT=0 skips Vitest,
#   VESPERINE_WEB_BUILT=1 serves web/dist as it is, VESPERINE_FAKE_PPS sets the fake
#   upstream's pieces per second (20).
set -euo pipefail
trap 'echo "web_test.sh: failed at line $LINENO" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
preset=${VESPERINE_PRESET:-asan}
bin="$root/build/$preset/vesperine"
fake_bin="$root/build/$preset/tests/fake_upstream"
out="$root/build/web-e2e"

if [ -z "${VESPERINE_WEB_NO_DEPS:-}" ]; then scripts/deps.sh; fi
if [ ! -x "$bin" ] || [ ! -x "$fake_bin" ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target vesperine fake_upstream
fi

if [ "${VESPERINE_WEB_BUILT:-0}" != 1 ]; then
  echo "web: npm packages and the build"
  (cd web && npm ci --no-audit --no-fund --loglevel=error && npm run --silent build)
fi
if [ "${VESPERINE_WEB_UNIT:-1}" = 1 ]; then
  echo "web: unit tests"
  (cd web && npx vitest run)
fi

source scripts/mariadb.sh
source scripts/web_site.sh
work=$(mktemp -d /tmp/vesperine-web.XXXXXX)
own_db=0
fake_pid=""
cleanup() {
  web_site_stop
  [ -n "$fake_pid" ] && kill -TERM "$fake_pid" 2>/dev/null || true
  if [ "$own_db" = 1 ]; then mariadb_stop; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${VESPERINE_TEST_DB_SOCKET:-}" ] && [ -n "${VESPERINE_TEST_DB_PORT:-}" ]; then
  socket=$VESPERINE_TEST_DB_SOCKET
  db_port=$VESPERINE_TEST_DB_PORT
else
  db_port=$(free_port)
  mariadb_start "$work/db" "$db_port"
  own_db=1
  socket=$MARIADB_SOCKET
  mariadb --no-defaults -uroot --socket="$socket" \
    -e "CREATE USER IF NOT EXISTS 'vesperine'@'127.0.0.1' IDENTIFIED BY 'vesperine'; GRANT ALL ON *.* TO 'vesperine'@'127.0.0.1';"
fi
sql() { mariadb --no-defaults -uroot --socket="$socket" "$@"; }
db=vesperine_web
sql -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"
sql "$db" <sql/schema.sql

# The fake upstream echoes each prompt word by word, 20 pieces a second.
"$fake_bin" --port 0 --pieces-per-second "${VESPERINE_FAKE_PPS:-20}" >"$work/fake.out" 2>&1 &
fake_pid=$!
fake_port=""
for _ in $(seq 1 100); do
  # The file may not exist yet: that is no failure, only no port yet.
  fake_port=$(head -n 1 "$work/fake.out" 2>/dev/null | tr -dc 0-9 || true)
  [ -n "$fake_port" ] && break
  kill -0 "$fake_pid" 2>/dev/null || { cat "$work/fake.out" >&2; exit 1; }
  sleep 0.1
done
[ -n "$fake_port" ] || { echo "web: the fake upstream did not start" >&2; exit 1; }
sql "$db" -e "UPDATE quillon_configs SET config_json = JSON_SET(config_json, '\$.api_url', 'http://127.0.0.1:$fake_port/v1/chat/completions') WHERE marker = 'chat';
  INSERT INTO quillon_api_keys (user_id, value, last_used_at) VALUES (0, 'e2e-key', 0);"

api_port=$(free_port)
web_port=${VESPERINE_WEB_TEST_PORT:-$(free_port)}
secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
admin_password="e2e-admin-password"
cat >"$work/config.toml" <<TOML
Listen = "127.0.0.1:$api_port"
ProxyURL = ""
MysqlDns = "vesperine:vesperine@tcp(127.0.0.1:$db_port)/$db?charset=utf8mb4&parseTime=True&loc=Local"

[Session]
  SecretKey = "$secret"
  Name = "CHAT_SESSION_ID"
  Path = "/"
  Domain = ""
  MaxAge = 86400
  Secure = false
  HttpOnly = true
  SameSite = 2

[Manager]
  Username = "admin"
  Password = "$admin_password"

[Chat]
  MaxPromptBytes = 65536
TOML

web_site_start "$work/nginx" "127.0.0.1:$web_port" "127.0.0.1:$api_port" "$root/web/dist"

rm -rf "$out"
mkdir -p "$out"
echo "web: browser tests"
status=0
WEB_URL="http://127.0.0.1:$web_port/" WEB_NGINX_DIR="$work/nginx" E2E_OUT="$out" VESPERINE_BIN="$bin" \
  VESPERINE_CONFIG="$work/config.toml" VESPERINE_API_PORT="$api_port" VESPERINE_ROOT="$root" \
  ADMIN_USERNAME=admin ADMIN_PASSWORD="$admin_password" VESPERINE_DB_SOCKET="$socket" VESPERINE_DB_NAME="$db" \
  node "${VESPERINE_WEB_SCRIPT:-web/e2e/run.mjs}" || status=$?
[ "$status" = 0 ] || { echo "web: server logs and screenshots in $out" >&2; cp "$work/nginx/logs/error.log" "$out/nginx-error.log" 2>/dev/null || true; }
exit $status
