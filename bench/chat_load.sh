#!/usr/bin/env bash
# Load benchmark of the chat socket, in one run: a throwaway MariaDB, the fake upstream
# (20 stamped pieces per second per answer), the chat server pinned to two cores, and the
# load driver on other cores. First N sockets stream one answer each at the same time
# (added latency p50/p99, frames per second, server CPU seconds and peak RSS), then a
# fresh server holds M idle sockets (resident memory).
#   bench/chat_load.sh [--sockets N (1000)] [--idle M (10000)] [--pieces P (100)]
#                      [--stagger-ms MS (50)] [--server-threads T (2)]
# The prompts go out spread over --stagger-ms, so that pieces arrive as independent
# streams' would; 0 sends them all at once (pieces of every stream in lockstep bursts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sockets=1000
idle=10000
pieces=100
stagger=50
server_threads=2
while (($#)); do
  case $1 in
    --sockets) sockets=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --pieces) pieces=$2; shift 2 ;;
    --stagger-ms) stagger=$2; shift 2 ;;
    --server-threads) server_threads=$2; shift 2 ;;
    *) echo "usage: bench/chat_load.sh [--sockets N] [--idle M] [--pieces P] [--stagger-ms MS] [--server-threads T]" >&2; exit 2 ;;
  esac
done

cmake --preset release >/dev/null
cmake --build --preset release --target chat_bench_server chat_load_driver fake_upstream >/dev/null
bin="$root/build/release"

source scripts/mariadb.sh
work=$(mktemp -d /tmp/chat-load.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  mariadb_stop
  # The programs' logs of the last run stay for a look afterwards.
  mkdir -p "$root/build/chat_load"
  cp "$work"/*.log "$root/build/chat_load/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Cores: server 0-1, fake upstream 2-3, driver 4-7, database the rest.
ncpu=$(nproc)
((ncpu >= 9)) || { echo "chat_load: needs at least 9 cores, found $ncpu" >&2; exit 1; }
db_port=$(free_port)
mariadb_start "$work/db" "$db_port" >/dev/null
taskset -a -pc "8-$((ncpu - 1))" "$MARIADB_PID" >/dev/null
users=$((sockets > idle ? sockets : idle))
mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" <<SQL
CREATE DATABASE vesperine CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'vesperine'@'127.0.0.1' IDENTIFIED BY 'vesperine';
GRANT ALL ON vesperine.* TO 'vesperine'@'127.0.0.1';
USE vesperine;
SOURCE $root/sql/schema.sql;
INSERT INTO quillon_chat_roles (marker, name, context_json, icon, enable)
  VALUES ('bench', 'Bench', '[]', '/images/avatar/bench.jpg', 1);
INSERT INTO quillon_api_keys (user_id, value) VALUES (0, 'bench-key');
INSERT INTO quillon_users (username, calls, status, chat_config_json)
  SELECT CONCAT('bench', seq), 1000000, 1,
    '{"model":"gpt-3.5-turbo","temperature":0.7,"max_tokens":1024,"enable_context":true,"enable_history":true,"api_key":""}'
  FROM seq_1_to_$users;
SQL
dsn="vesperine:vesperine@tcp(127.0.0.1:$db_port)/vesperine?charset=utf8mb4&parseTime=True&loc=Local"

# Starts a program in the background on the given cores; its first output line (the
# port) goes to the variable named by $1.
start() {
  local var=$1 cores=$2 name=$3
  shift 3
  taskset -c "$cores" "$@" >"$work/$name.out" 2>"$work/$name.log" &
  pids+=($!)
  local pid=$!
  for _ in $(seq 1 200); do
    if [ -s "$work/$name.out" ]; then
      printf -v "$var" '%s' "$(head -n 1 "$work/$name.out")"
      printf -v "${var}_pid" '%s' "$pid"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$work/$name.log" >&2; return 1; }
    sleep 0.1
  done
  echo "chat_load: $name did not start" >&2
  return 1
}

start fake 2-3 fake "$bin/tests/fake_upstream" --threads 2 --pieces-per-second 20 --stamped "$pieces"
upstream="http://127.0.0.1:$fake/v1/chat/completions"

echo "== $sockets sockets streaming $pieces pieces each at 20 pieces/s, prompts spread over" \
  "$stagger ms (server on 2 cores, $server_threads I/O threads)"
start server 0-1 server "$bin/bench/chat_bench_server" --threads "$server_threads" --dsn "$dsn" \
  --upstream "$upstream"
taskset -c 4-7 "$bin/bench/chat_load_driver" --server "127.0.0.1:$server" --server-pid "$server_pid" \
  --sockets "$sockets" --threads 4 --stagger-ms "$stagger" --expect-pieces "$pieces"
kill "$server_pid"

echo "== $idle idle sockets (fresh server)"
start server 0-1 server2 "$bin/bench/chat_bench_server" --threads "$server_threads" --dsn "$dsn" --upstream "$upstream"
taskset -c 4-7 "$bin/bench/chat_load_driver" --server "127.0.0.1:$server" --server-pid "$server_pid" \
  --sockets "$idle" --threads 4 --idle 2
