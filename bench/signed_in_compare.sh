#!/usr/bin/env bash
# A signed-in request against another build of the server, in one run: GET /api/chat/list
# with a login cookie reads the user's row and the chat list, two statements on a
# throwaway MariaDB. build/release/vesperine and BASELINE (another build's vesperine, say
# of the commit before a change to the database path) share the database and the session
# key, are pinned to the same one core and measured in alternating rounds by the same
# driver (bench/http_driver, kept-alive connections); the best round of each counts.
# Prints requests/s, latency p50/p99, the server's CPU time per request, and the ratios.
#   BASELINE=path/to/vesperine bench/signed_in_compare.sh
#   DURATION (10 s), CONNECTIONS (64), ROUNDS (3), SERVER_CORE (1), DRIVER_CORES (2-5),
#   DB_CORES (6-7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

: "${BASELINE:?BASELINE names another build of vesperine}"
duration=${DURATION:-10}
connections=${CONNECTIONS:-64}
rounds=${ROUNDS:-3}
server_core=${SERVER_CORE:-1}
driver_cores=${DRIVER_CORES:-2-5}
db_cores=${DB_CORES:-6-7}
path=/api/chat/list  # the user id is added once the account exists

cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target vesperine http_driver \
  >/dev/null

source bench/real_server.sh
bench_begin signed_in_compare
database_start "$db_cores"
start_server current "$server_core"
current_port=$server_port current_pid=$server_pid
SERVER_BINARY=$BASELINE start_server baseline "$server_core"
baseline_port=$server_port baseline_pid=$server_pid

bench_sign_in "$current_port" signed_in_compare
user_id=$(sql -N vesperine -e "SELECT id FROM quillon_users WHERE username = 'benchuser'")
path="$path?user_id=$user_id"

# Both answer the same body to the same cookie.
bytes=""
for port in "$current_port" "$baseline_port"; do
  body=$(curl -sS -H "Cookie: $cookie" "http://127.0.0.1:$port$path")
  [[ $body == '{"code":0,'* ]] || { echo "signed_in_compare: unexpected answer: $body" >&2; exit 1; }
  bytes=${#body}
done
echo "answer of $path: $bytes bytes: $body"

# measure NAME PORT PID SECONDS: one driver run; the summary line goes to NAME.txt.
measure() {
  taskset -c "$driver_cores" build/release/bench/http_driver --server "127.0.0.1:$2" \
    --server-pid "$3" --path "$path" --connections "$connections" --threads 4 --seconds "$4" \
    --expect-bytes "$bytes" --cookie "$cookie" | sed -n 's/^summary: //p' >"$work/$1.txt"
}

alternate_rounds current "$current_port" "$current_pid" baseline "$baseline_port" "$baseline_pid"
best_of_rounds current baseline
