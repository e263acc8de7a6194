#!/usr/bin/env bash
# One command to a running server: packages, release build, a local MariaDB under
# var/mariadb (created once, reused), config.toml (created when missing), then the
# server in the foreground. Ctrl-C stops the server and the MariaDB this script started.
#   VESPERINE_DB_PORT (default 3307): the local MariaDB's loopback port.
#   --demo: also start the fake upstream (build/release/tests/fake_upstream) and point
#     the local "chat" settings row at it, with a pool key "demo-key", so that chatting
#     needs no upstream account. Both are put back when the script ends; a run without --demo puts
#     back what an interrupted demo left.
#   VESPERINE_WEB_PORT (default 8080): the web app's port (a private nginx serving web/dist
#     and sending /api/ to the server); VESPERINE_WEB=0 skips building and serving it.
#   --instances N: N servers sharing one private Redis (var/redis, port VESPERINE_REDIS_PORT,
#     default 6390) on consecutive ports from the Listen port of config.toml, each with its
#     own var/instances/<i>/config.toml (config.toml with that port and a [Redis] table), and
#     the web app's nginx balancing /api/ over them (VESPERINE_WEB=0: no nginx either).
#     Without --instances nothing of this runs.
#   Other arguments go to the server (e.g. --debug=false).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

demo=0
instances=0
server_args=()
while (($#)); do
  case $1 in
    --demo) demo=1 ;;
    --instances)
      (($# >= 2)) || { echo "run: --instances needs a number" >&2; exit 2; }
      instances=$2
      shift
      ;;
    --instances=*) instances=${1#--instances=} ;;
    *) server_args+=("$1") ;;
  esac
  shift
done
if ! [[ $instances =~ ^[0-9]+$ ]] || ((instances > 64)); then
  echo "run: --instances takes a number from 1 to 64" >&2
  exit 2
fi

scripts/deps.sh

cmake --preset release >/dev/null && cmake --build --preset release
bin="$root/build/release/vesperine"

source scripts/mariadb.sh
port=${VESPERINE_DB_PORT:-3307}
dbdir="$root/var/mariadb"
MARIADB_PID=""
REDIS_PID=""
server_pid=""
server_pids=()
fake_pid=""
demo_dir="$root/var/demo"  # present while the database holds demo settings
sql() { mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" vesperine "$@"; }

# Undoes what --demo changed in the database: the upstream address it replaced (kept as
# an SQL literal in var/demo/api_url.sql) and the pool key it added.
demo_restore() {
  [ -d "$demo_dir" ] && [ -n "${MARIADB_SOCKET:-}" ] || return 0
  {
    printf "UPDATE quillon_configs SET config_json = JSON_SET(config_json, '\$.api_url', "
    cat "$demo_dir/api_url.sql"
    printf ") WHERE marker = 'chat';\n"
    [ -f "$demo_dir/key_added" ] &&
      printf "DELETE FROM quillon_api_keys WHERE user_id = 0 AND value = 'demo-key';\n"
  } | sql && rm -rf "$demo_dir" && echo "run: the chat settings point at the upstream again"
}

source scripts/web_site.sh
source scripts/redis.sh
cleanup() {
  web_site_stop
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
  local p
  for p in "${server_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  [ -n "$fake_pid" ] && kill -TERM "$fake_pid" 2>/dev/null || true
  demo_restore || true
  redis_stop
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
# The schema is loaded at every run: it keeps what is there and adds what an older
# version of it lacked.
if [ -f sql/schema.sql ]; then
  mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" vesperine <sql/schema.sql
fi

# Put back what an earlier demo left behind, whether or not this run is one.
demo_restore

if [ "$demo" = 1 ]; then
  fake_bin="$root/build/release/tests/fake_upstream"
  [ -x "$fake_bin" ] || { echo "run: $fake_bin is missing" >&2; exit 1; }
  fake_out="$root/var/fake_upstream.out"
  "$fake_bin" --port 0 >"$fake_out" 2>&1 &
  fake_pid=$!
  # The port is the first line once it is whole (ends with a newline); then wait until
  # the port takes connections. 30 s at most: a release build on a busy machine is slow.
  fake_port=""
  for _ in $(seq 1 300); do
    kill -0 "$fake_pid" 2>/dev/null || { cat "$fake_out" >&2; echo "run: the fake upstream stopped" >&2; exit 1; }
    if [ -z "$fake_port" ] && [ "$(head -c 64 "$fake_out" 2>/dev/null | tr -cd '\n' | wc -c)" -gt 0 ]; then
      fake_port=$(head -n 1 "$fake_out" | tr -dc 0-9 || true)
      [ -n "$fake_port" ] || { cat "$fake_out" >&2; echo "run: the fake upstream named no port" >&2; exit 1; }
    fi
    if [ -n "$fake_port" ] && (exec 3<>"/dev/tcp/127.0.0.1/$fake_port") 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  [ -n "$fake_port" ] && (exec 3<>"/dev/tcp/127.0.0.1/$fake_port") 2>/dev/null ||
    { echo "run: the fake upstream did not start listening" >&2; exit 1; }
  mkdir -p "$demo_dir"
  sql --raw --skip-column-names --execute="SELECT QUOTE(JSON_UNQUOTE(JSON_EXTRACT(config_json, '\$.api_url'))) FROM quillon_configs WHERE marker = 'chat'" >"$demo_dir/api_url.sql"
  if [ "$(sql --skip-column-names --execute="SELECT COUNT(*) FROM quillon_api_keys WHERE user_id = 0 AND value = 'demo-key'")" = 0 ]; then
    sql --execute="INSERT INTO quillon_api_keys (user_id, value, last_used_at) VALUES (0, 'demo-key', 0)"
    touch "$demo_dir/key_added"
  fi
  sql --execute="UPDATE quillon_configs SET config_json = JSON_SET(config_json, '\$.api_url', 'http://127.0.0.1:$fake_port/v1/chat/completions') WHERE marker = 'chat'"
  echo "run: demo mode, the chat settings point at the fake upstream on port $fake_port"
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

# The web app: built from web/ (pinned packages), served by a private nginx under var/web.
web=${VESPERINE_WEB:-1}
if [ "$web" = 1 ]; then
  # The app's build tools run on Node.js 18 (Debian bookworm's) and later.
  node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  if ((node_major < 18)); then
    echo "run: the web app needs Node.js 18 or later (found: $(node --version 2>/dev/null || echo none)); VESPERINE_WEB=0 runs the server alone" >&2
    exit 1
  fi
  (cd web && npm ci --no-audit --no-fund --loglevel=error && npm run --silent build) >/dev/null
  api_addr=${listen:-127.0.0.1:80}
  api_addr=${api_addr/#0.0.0.0:/127.0.0.1:}
  api_addr=${api_addr/#:/127.0.0.1:}
fi

if ((instances > 0)); then
  # One Redis for all, empty at each start (it keeps nothing on disk): logins and contexts
  # of an earlier run are gone, as with one server.
  redis_port=${VESPERINE_REDIS_PORT:-6390}
  redis_start "$root/var/redis" "$redis_port"
  echo "run: Redis on 127.0.0.1:$redis_port (var/redis)"
  listen=${listen:-0.0.0.0:80}
  host=${listen%:*}
  base=${listen##*:}
  addrs=()
  for ((i = 1; i <= instances; i++)); do
    dir="$root/var/instances/$i"
    mkdir -p "$dir"
    port=$((base + i - 1))
    # config.toml with this instance's port, its own [Redis] table replaced by ours.
    awk '/^\[/ { skip = ($0 ~ /^\[[Rr][Ee][Dd][Ii][Ss]\][[:space:]]*$/) } !skip' config.toml |
      sed "s|^Listen = .*\$|Listen = \"$host:$port\"|" >"$dir/config.toml"
    printf '\n[Redis]\n  Addr = "127.0.0.1:%s"\n  Prefix = "vesperine:"\n' "$redis_port" >>"$dir/config.toml"
    # Each log line marked with the instance's number; $! is the server itself.
    "$bin" --config "$dir/config.toml" "${server_args[@]}" > >(sed -u "s/^/[$i] /") 2>&1 &
    server_pids+=($!)
    a="$host:$port"
    a=${a/#0.0.0.0:/127.0.0.1:}
    a=${a/#:/127.0.0.1:}
    addrs+=("$a")
    echo "run: instance $i on http://$a (var/instances/$i/config.toml)"
  done
  if [ "$web" = 1 ]; then
    web_port=${VESPERINE_WEB_PORT:-8080}
    api_list=$(IFS=,; echo "${addrs[*]}")
    web_site_start "$root/var/web" "127.0.0.1:$web_port" "$api_list" "$root/web/dist"
    echo "run: open http://localhost:$web_port/ (/api/ balanced over $instances servers)"
  fi
  trap 'for p in "${server_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done' INT TERM
  # The first server to end ends the run; the clean-up stops the others.
  status=0
  wait -n "${server_pids[@]}" && status=0 || status=$?
  exit "$status"
fi

# The server runs as a child so that INT and TERM reach it and the clean-up still runs.
"$bin" --config config.toml "${server_args[@]}" &
server_pid=$!
if [ "$web" = 1 ]; then
  web_port=${VESPERINE_WEB_PORT:-8080}
  web_site_start "$root/var/web" "127.0.0.1:$web_port" "$api_addr" "$root/web/dist"
  echo "run: open http://localhost:$web_port/ (the web app; /api/ goes to the server)"
fi
trap 'kill -TERM "$server_pid" 2>/dev/null || true' INT TERM
status=0
while :; do
  wait "$server_pid" && status=0 || status=$?
  kill -0 "$server_pid" 2>/dev/null || break  # wait was interrupted by a signal
done
server_pid=""
exit "$status"
