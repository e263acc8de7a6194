# Sourced by the bench scripts: background programs pinned to cores, a throwaway MariaDB
# with the schema, and build/release/vesperine on a configuration of its own.
#   bench_begin NAME      private work dir $work; at exit every program started here
#                         stops and the logs go to build/NAME/
#   launch NAME CORES CMD...   CMD in the background; $launched is its pid
#   port_of NAME PID      the first output line of a program that prints its port
#   wait_port PORT PID    until something listens on PORT (PID must stay alive)
#   stop PID
#   database_start CORES  MariaDB with the schema loaded; sql ARGS... runs the client
#   start_server NAME CORES [TOML]   a fresh vesperine, TOML appended to its configuration;
#                         sets server_pid, server_port. Every server of one run signs its
#                         cookies with the same key, so that several can share logins
#   low_free_port         a free loopback port below the ephemeral range
# shellcheck shell=bash
source "$root/scripts/mariadb.sh"

bench_begin() {
  bench_name=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/$bench_name.XXXXXX")
  pids=()
  trap bench_end EXIT
}
bench_end() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  mariadb_stop
  mkdir -p "$root/build/$bench_name"
  cp "$work"/*.log "$work"/*.txt "$root/build/$bench_name/" 2>/dev/null || true
  rm -rf "$work"
}

launch() {
  local name=$1 cores=$2
  shift 2
  taskset -c "$cores" "$@" >"$work/$name.out" 2>"$work/$name.log" &
  launched=$!
  pids+=("$launched")
}
port_of() {
  for _ in $(seq 1 300); do
    [ -s "$work/$1.out" ] && { head -n 1 "$work/$1.out"; return 0; }
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "$bench_name: $1 did not start" >&2
  cat "$work/$1.log" >&2
  return 1
}
wait_port() {
  for _ in $(seq 1 300); do
    (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "$bench_name: nothing listens on port $1" >&2
  return 1
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

sql() { mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" "$@"; }
database_start() {
  db_port=$(free_port)
  mariadb_start "$work/db" "$db_port" >/dev/null
  taskset -a -pc "$1" "$MARIADB_PID" >/dev/null
  sql <<SQL
CREATE DATABASE vesperine CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'vesperine'@'127.0.0.1' IDENTIFIED BY 'vesperine';
GRANT ALL ON vesperine.* TO 'vesperine'@'127.0.0.1';
USE vesperine;
SOURCE $root/sql/schema.sql;
SQL
}

low_free_port() {
  local p
  for p in $(shuf -i 20000-32000 -n 100); do
    (echo >"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  echo "$bench_name: no free port below 32000" >&2
  return 1
}

start_server() {
  local name=$1 cores=$2 extra=${3:-}
  server_port=$(free_port)
  : "${session_key:=$(head -c 240 /dev/urandom | base64 | tr -dc 0-9a-z | head -c 64)}"
  cat >"$work/$name.toml" <<TOML
Listen = "127.0.0.1:$server_port"
ProxyURL = ""
MysqlDns = "vesperine:vesperine@tcp(127.0.0.1:$db_port)/vesperine?charset=utf8mb4&parseTime=True&loc=Local"

[Session]
  SecretKey = "$session_key"
  Name = "CHAT_SESSION_ID"
  Path = "/"
  Domain = ""
  MaxAge = 86400
  Secure = false
  HttpOnly = true
  SameSite = 2

[Manager]
  Username = "admin"
  Password = "$(head -c 24 /dev/urandom | base64 | tr -dc 0-9a-z)"

# The load is one user's thousands of sockets: neither the per-user share nor the socket
# cap of a production server may stand in its way.
[Chat]
  MaxSocketsPerUser = 1000000

[Http]
  MaxSockets = 1000000
$extra
TOML
  # From the source tree: the server reads its region database from ./res.
  # SERVER_WRAP: a command the server runs under (heaptrack, valgrind), not for figures:
  # the driver then watches the wrapper's pid, and a wrapper that forks (heaptrack) leaves
  # the server itself running at the end, to be stopped by its pid.
  # SERVER_BINARY: another build of the server, for a baseline in the same run.
  # shellcheck disable=SC2086
  launch "$name" "$cores" ${SERVER_WRAP:-} "${SERVER_BINARY:-$root/build/release/vesperine}" --config "$work/$name.toml" --debug=false
  server_pid=$launched
  wait_port "$server_port" "$server_pid" || { tail -n 20 "$work/$name.log" >&2; return 1; }
}

# Registers the bench's account on the server at $1 and signs it in: its cookie in $cookie.
# The caller's name ($2) heads any failure.
bench_sign_in() {
  local base="http://127.0.0.1:$1" who=$2 answer
  account='{"username":"benchuser","password":"bench-password"}'
  answer=$(curl -sS -H 'Content-Type: application/json' -d "$account" "$base/api/user/register")
  [[ $answer == *'"code":0'* ]] || { echo "$who: register: $answer" >&2; exit 1; }
  curl -sS -D "$work/login.headers" -o /dev/null -H 'Content-Type: application/json' -d "$account" \
    "$base/api/user/login"
  cookie=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^set-cookie: *\([^;]*\).*/\1/Ip' | tail -n 1)
  [ -n "$cookie" ] || { echo "$who: no login cookie" >&2; exit 1; }
}

# alternate_rounds A PORT_A PID_A B PORT_B PID_B: after a warm-up of each, $rounds rounds of
# one `measure NAME PORT PID SECONDS` run each (the caller's own), in turn, so that a shared
# host's slow moments fall on both; every round is printed and kept in $work/rounds.txt.
alternate_rounds() {
  measure warm "$2" "$3" 2
  measure warm "$5" "$6" 2
  : >"$work/rounds.txt"
  local round server port pid
  for round in $(seq "$rounds"); do
    for server in "$1" "$4"; do
      if [ "$server" = "$1" ]; then port=$2 pid=$3; else port=$5 pid=$6; fi
      measure "$server" "$port" "$pid" "$duration"
      echo "$server $(cat "$work/$server.txt")" >>"$work/rounds.txt"
      printf 'round %d %-9s %s\n' "$round" "$server" "$(cat "$work/$server.txt")"
    done
  done
}

# best_of_rounds A B: the best round of each (most requests/s, with its latency and CPU
# figures) and A against B.
best_of_rounds() {
  awk -v a="$1" -v b="$2" '
    { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      if (v["rps"] > best[$1]) { best[$1] = v["rps"]; p50[$1] = v["p50_ms"]; p99[$1] = v["p99_ms"]; cpu[$1] = v["cpu_us"] } }
    END {
      for (s in best) printf "best %-9s %8.0f req/s  p50 %.3f ms  p99 %.3f ms  %.2f us CPU/request\n", s, best[s], p50[s], p99[s], cpu[s]
      printf "ratio     %s/%s: %.1f%% of the requests/s, p50 %.2fx, p99 %.2fx, CPU per request %.2fx\n",
        a, b, 100 * best[a] / best[b], p50[a] / p50[b], p99[a] / p99[b], cpu[a] / cpu[b]
    }' "$work/rounds.txt"
}
