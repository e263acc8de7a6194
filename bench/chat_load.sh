#!/usr/bin/env bash
# Load benchmark of the chat socket on the server users run (build/release/vesperine),
# in one run:
# - a throwaway MariaDB with the schema, one role "bench" (empty context) and one pool
#   key; the "chat" settings row points at the fake upstream (20 stamped pieces per
#   second per answer) before the server starts, the "system" row gives new accounts
#   enough calls for every prompt;
# - the server pinned with taskset to cores 0-1 (its I/O pool follows the affinity), the
#   fake upstream on 2-3, the load driver on 4-7, the database on 8 (SERVER_CORES,
#   UPSTREAM_CORES, DRIVER_CORES, DB_CORES override them);
# - one account, registered and logged in through the HTTP API. Every socket uses that
#   login's cookie and session id with a chat id of its own: a session id serves any
#   number of sockets and the per-chat state is keyed by chat id, so one login with many
#   chats is what the server allows without thousands of accounts;
# - N sockets stream one answer each at the same time: added latency per piece (p50,
#   p99), server CPU per delivered frame (utime + stime); then the same driver against
#   bench/bare_push_server (the same frames at the same cadence from its own timers, same
#   two cores, two threads), and the ratio of the two;
# - a fresh server holds M idle chat sockets, they close, M open again: the resident
#   memory of the whole process each time; the bare server likewise.
#   bench/chat_load.sh [--sockets N (1000)] [--idle M (10000)] [--pieces P (100)]
#                      [--stagger-ms MS (50)] [--no-stream] [--no-idle]
# Prompts go out spread over --stagger-ms so that pieces arrive as independent streams'
# would. The logs of the last run stay in build/chat_load/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sockets=1000
idle=10000
pieces=100
stagger=50
stream=1
hold=1
usage="usage: bench/chat_load.sh [--sockets N] [--idle M] [--pieces P] [--stagger-ms MS] [--no-stream] [--no-idle]"
while (($#)); do
  case $1 in
    --sockets) sockets=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --pieces) pieces=$2; shift 2 ;;
    --stagger-ms) stagger=$2; shift 2 ;;
    --no-stream) stream=0; shift ;;
    --no-idle) hold=0; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

# Both ends of every socket live on this machine: each side needs a descriptor per socket.
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] && hard=1048576
ulimit -n "$hard"
need=$(( (sockets > idle ? sockets : idle) + 1024 ))
((hard >= need)) || { echo "chat_load: needs ulimit -n >= $need, the hard limit is $hard" >&2; exit 1; }
ncpu=$(nproc)
((ncpu >= 9)) || { echo "chat_load: needs at least 9 cores, found $ncpu" >&2; exit 1; }
# The machine may be shared: the cores of each part can be set in the environment.
server_cores=${SERVER_CORES:-0-1} upstream_cores=${UPSTREAM_CORES:-2-3}
driver_cores=${DRIVER_CORES:-4-7} db_cores=${DB_CORES:-8}

cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
  --target vesperine fake_upstream chat_load_driver bare_push_server >/dev/null
bin="$root/build/release"

source bench/real_server.sh
bench_begin chat_load

launch fake "$upstream_cores" "$bin/tests/fake_upstream" --threads 2 --pieces-per-second 20 \
  --stamped "$pieces"
fake_pid=$launched
fake_port=$(port_of fake "$fake_pid")

database_start "$db_cores"
sql <<SQL
USE vesperine;
INSERT INTO quillon_chat_roles (marker, name, context_json, icon, enable)
  VALUES ('bench', 'Bench', '[]', '/images/avatar/bench.jpg', 1);
INSERT INTO quillon_api_keys (user_id, value) VALUES (0, 'bench-key');
INSERT INTO quillon_configs (marker, config_json)
  VALUES ('system', '{"title":"","admin_title":"","models":[],"user_init_calls":1000000000}');
UPDATE quillon_configs
  SET config_json = JSON_SET(config_json, '\$.api_url', 'http://127.0.0.1:$fake_port/v1/chat/completions')
  WHERE marker = 'chat';
SQL
role_id=$(sql -N vesperine -e "SELECT id FROM quillon_chat_roles WHERE marker = 'bench'")

account='{"username":"benchuser","password":"bench-password"}'
registered=0
# login PORT: registers the account once, logs in; sets cookie and session.
login() {
  local base="http://127.0.0.1:$1" answer
  if ((!registered)); then
    answer=$(curl -sS -H 'Content-Type: application/json' -d "$account" "$base/api/user/register")
    [[ $answer == *'"code":0'* ]] || { echo "chat_load: register: $answer" >&2; return 1; }
    registered=1
  fi
  answer=$(curl -sS -D "$work/login.headers" -H 'Content-Type: application/json' -d "$account" \
    "$base/api/user/login")
  session=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^quillon-token: *//Ip')
  cookie=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^set-cookie: *\([^;]*\).*/\1/Ip' | tail -n 1)
  [ -n "$session" ] && [ -n "$cookie" ] || { echo "chat_load: login: $answer" >&2; return 1; }
}
# drive NAME PORT PID DRIVER-ARGS...: the load driver; its output is shown and kept.
drive() {
  local name=$1 port=$2 pid=$3
  shift 3
  taskset -c "$driver_cores" "$bin/bench/chat_load_driver" --server "127.0.0.1:$port" \
    --server-pid "$pid" --threads 4 "$@" | tee "$work/$name.txt"
}
# value NAME KEY: a value of the driver's summary line.
value() { sed -n 's/^summary: //p' "$work/$1.txt" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1fx", a / b; else print "-" }'; }

if ((stream)); then
  echo "== vesperine: $sockets sockets streaming $pieces pieces each at 20/s, prompts spread over $stagger ms"
  start_server server "$server_cores"
  login "$server_port"
  drive stream_vesperine "$server_port" "$server_pid" --cookie "$cookie" --session "$session" \
    --role-id "$role_id" --sockets "$sockets" --stagger-ms "$stagger" --expect-pieces "$pieces"
  stop "$server_pid"

  echo "== bare push server: the same load"
  launch bare "$server_cores" "$bin/bench/bare_push_server" --threads 2 --pieces "$pieces" \
    --pieces-per-second 20
  bare_pid=$launched
  bare_port=$(port_of bare "$bare_pid")
  drive stream_bare "$bare_port" "$bare_pid" --sockets "$sockets" --stagger-ms "$stagger" \
    --expect-pieces "$pieces"
  stop "$bare_pid"

  echo "== $sockets streaming sockets, vesperine / bare"
  for key in p50_ms p99_ms cpu_us_per_frame unfinished; do
    a=$(value stream_vesperine $key) b=$(value stream_bare $key)
    printf '%-17s vesperine %9s   bare %9s   ratio %s\n' "$key" "$a" "$b" "$(ratio "$a" "$b")"
  done
fi

if ((hold)); then
  echo "== vesperine (fresh): $idle idle chat sockets, closed, $idle again"
  start_server server_idle "$server_cores"
  login "$server_port"
  drive idle_vesperine "$server_port" "$server_pid" --cookie "$cookie" --session "$session" \
    --role-id "$role_id" --chat-prefix idle- --sockets "$idle" --idle 2 --rounds 2
  stop "$server_pid"

  echo "== bare push server (fresh): the same"
  launch bare_idle "$server_cores" "$bin/bench/bare_push_server" --threads 2
  bare_pid=$launched
  bare_port=$(port_of bare_idle "$bare_pid")
  drive idle_bare "$bare_port" "$bare_pid" --sockets "$idle" --idle 2 --rounds 2
  stop "$bare_pid"

  echo "== resident memory (MiB), vesperine / bare"
  for key in rss_start_mib idle1_mib closed1_mib idle2_mib peak_mib; do
    a=$(value idle_vesperine $key) b=$(value idle_bare $key)
    printf '%-14s vesperine %8.1f   bare %8.1f\n' "$key" "$a" "$b"
  done
fi
