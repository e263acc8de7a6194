#!/usr/bin/env bash
# What a login and a registration cost on 2 cores: build/release/vesperine pinned to cores
# 0-1 (taskset) on a throwaway MariaDB, driven by bench/account_driver from other cores
# over kept-alive loopback connections. Three runs, one after another:
#   register  C connections registering fresh names (the per-address limit is off here)
#   login     C connections, each logging its own account in with the right password
#   burst     48 connections registering beside 1 connection logging in: the login's
#             latency while the hashing queue is full, and the burst's busy answers (the
#             burst retries at once, the worst case); then the same burst against a server
#             with the default limit of registrations per address
# Prints each run's accepted operations per second, busy answers per second, latency
# p50/p99 and the server's CPU time per accepted operation.
# BASELINE_BINARY, another build of the server (one without these guards), adds the same
# burst beside a login against it, on the same cores, for comparison.
#   DURATION (10 s), CONNECTIONS (8), SERVER_CORES (0,1), DRIVER_CORES (2-3), DB_CORES (4-...)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

duration=${DURATION:-10}
connections=${CONNECTIONS:-8}
server_cores=${SERVER_CORES:-0,1}
driver_cores=${DRIVER_CORES:-2-3}
db_cores=${DB_CORES:-4-$(($(nproc) - 1))}

cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target vesperine \
  account_driver >/dev/null

source bench/real_server.sh
bench_begin account_load
database_start "$db_cores"
start_server vesperine "$server_cores" $'\n[Accounts]\n  RegistrationsPerHour = 0'
base="http://127.0.0.1:$server_port"
driver=(taskset -c "$driver_cores" build/release/bench/account_driver
  --server "127.0.0.1:$server_port" --server-pid "$server_pid" --seconds "$duration")

password=bench-password-1
for i in $(seq 0 $((connections - 1))); do
  answer=$(curl -sS -X POST "$base/api/user/register" \
    -d "{\"username\":\"bench_user_$i\",\"password\":\"$password\"}")
  [[ $answer == '{"code":0,'* ]] || { echo "account_load: registration failed: $answer" >&2; exit 1; }
done

echo "server on cores $server_cores, driver on $driver_cores, $duration s per run"
"${driver[@]}" --mode register --prefix reg --connections "$connections" | tee "$work/register.txt"
"${driver[@]}" --mode login --user bench_user --password "$password" \
  --connections "$connections" | tee "$work/login.txt"
"${driver[@]}" --mode register --prefix burst --connections 48 >"$work/burst.txt" &
burst=$!
"${driver[@]}" --mode login --user bench_user --password "$password" --connections 1 \
  --threads 1 | sed 's/^/beside the burst, /' | tee "$work/burst_login.txt"
wait "$burst" || true
sed 's/^/the burst, /' "$work/burst.txt"

stop "$server_pid"
start_server limited "$server_cores"
driver=(taskset -c "$driver_cores" build/release/bench/account_driver
  --server "127.0.0.1:$server_port" --server-pid "$server_pid" --seconds "$duration")
"${driver[@]}" --mode register --prefix limited --connections 48 >"$work/limited.txt" &
burst=$!
"${driver[@]}" --mode login --user bench_user --password "$password" --connections 1 \
  --threads 1 | sed 's/^/beside the limited burst, /' | tee "$work/limited_login.txt"
wait "$burst" || true
sed 's/^/the limited burst (20 accounts, then refused), /' "$work/limited.txt"

if [ -n "${BASELINE_BINARY:-}" ]; then
  stop "$server_pid"
  SERVER_BINARY=$BASELINE_BINARY start_server baseline "$server_cores"
  driver=(taskset -c "$driver_cores" build/release/bench/account_driver
    --server "127.0.0.1:$server_port" --server-pid "$server_pid" --seconds "$duration")
  "${driver[@]}" --mode register --prefix base --connections 48 >"$work/baseline.txt" &
  burst=$!
  "${driver[@]}" --mode login --user bench_user --password "$password" --connections 1 \
    --threads 1 | sed 's/^/baseline: beside the burst, /' | tee "$work/baseline_login.txt"
  wait "$burst" || true
  sed 's/^/baseline: the burst, /' "$work/baseline.txt"
fi
