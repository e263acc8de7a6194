#!/usr/bin/env bash
# Plain HTTP on the server users run against nginx, in one run: build/release/vesperine
# (on a throwaway MariaDB) answers GET /api/chat/list without a login, a request that
# passes every filter and ends in the not-logged-in envelope; nginx (one worker, no
# master) returns the same body with the same content type. Both are pinned to the same
# one core and measured in alternating rounds by the same driver (bench/http_driver,
# kept-alive connections); the best round of each counts. Prints requests/s, latency
# p50/p99 and the server's CPU time per request, and the ratios, then each one's median round.
# SYSCALLS=1 (as root, perf) also counts each server's system calls per request, by kind; the
# counting costs time, so the time figures of such a run are not comparable.
# BASELINE=BINARY: another build of the server (the commit a change started from, say) takes
# part in the same alternating rounds.
#   DURATION (10 s), CONNECTIONS (64), ROUNDS (3), SERVER_CORE (1), DRIVER_CORES (2-5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

duration=${DURATION:-10}
connections=${CONNECTIONS:-64}
rounds=${ROUNDS:-3}
server_core=${SERVER_CORE:-1}
driver_cores=${DRIVER_CORES:-2-5}
db_cores=${DB_CORES:-8-$(($(nproc) - 1))}
path=/api/chat/list
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "http_compare: nginx is missing (scripts/deps.sh installs it)" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target vesperine http_driver \
  >/dev/null

source bench/real_server.sh
bench_begin http_compare
database_start "$db_cores"
start_server vesperine "$server_core"
our_port=$server_port our_pid=$server_pid

curl -sS -D "$work/headers" -o "$work/body" "http://127.0.0.1:$our_port$path"
body=$(cat "$work/body")
bytes=$(wc -c <"$work/body")
type=$(tr -d '\r' <"$work/headers" | sed -n 's/^content-type: *//Ip')
[[ $body == '{"code":400,'* ]] || { echo "http_compare: unexpected answer: $body" >&2; exit 1; }
echo "answer of $path: $bytes bytes, $type: $body"
echo "vesperine's headers: $(wc -c <"$work/headers") bytes"

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx.log crit;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type "$type";
      return 200 '$body';
    }
  }
}
CONF
launch nginx "$server_core" "$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx"
nginx_pid=$launched
wait_port "$nginx_port" "$nginx_pid"
[ "$(curl -sS -D "$work/headers" "http://127.0.0.1:$nginx_port$path")" = "$body" ] ||
  { echo "http_compare: nginx answers another body" >&2; exit 1; }
echo "nginx's headers: $(wc -c <"$work/headers") bytes"

counted_calls=(recvfrom sendmsg sendto writev epoll_wait epoll_ctl futex clock_gettime)
# measure NAME PORT PID SECONDS: one driver run; the summary line goes to NAME.txt, with
# the system calls per request when they are counted.
measure() {
  local counter
  if [ "${SYSCALLS:-0}" = 1 ]; then
    taskset -c "$driver_cores" perf stat -x, -o "$work/$1.perf.txt" -p "$3" \
      -e "raw_syscalls:sys_enter$(printf ',syscalls:sys_enter_%s' "${counted_calls[@]}")" 2>/dev/null &
    counter=$!
    sleep 0.5
  fi
  taskset -c "$driver_cores" build/release/bench/http_driver --server "127.0.0.1:$2" \
    --server-pid "$3" --path "$path" --connections "$connections" --threads 4 --seconds "$4" \
    --expect-bytes "$bytes" | sed -n 's/^summary: //p' >"$work/$1.txt"
  if [ "${SYSCALLS:-0}" = 1 ]; then
    kill -INT "$counter"
    wait "$counter" || true
    local requests
    requests=$(awk -v s="$4" '{ for (i = 1; i <= NF; i++) if ($i ~ /^rps=/) { sub(/rps=/, "", $i); print $i * s } }' "$work/$1.txt")
    local calls
    calls=$(awk -F, -v n="$requests" '$3 ~ /sys_enter/ { k = $3; sub(/.*sys_enter_?/, "", k)
        line = line sprintf(" %s=%.2f", k == "" ? "syscalls" : k, n > 0 ? $1 / n : 0) }
      END { printf "%s", line }' "$work/$1.perf.txt")
    echo "$(cat "$work/$1.txt")$calls" >"$work/$1.txt"
  fi
}
value() { tr ' ' '\n' <"$work/$1.txt" | sed -n "s/^$2=//p"; }
# The median round of each server beside the best: on a shared machine one lucky round
# can make the best; the median says whether it holds.
median_of_rounds() {
  for server in "$@"; do
    awk -v s="$server" '$1 == s { for (i = 2; i <= NF; i++) { split($i, kv, "=")
        if (kv[1] == "rps") r[n] = kv[2]; if (kv[1] == "cpu_us") c[n] = kv[2] } n++ }
      END { if (!n) exit
        asort(r); asort(c); m = int((n + 1) / 2)
        printf "median %-9s %8.0f req/s  %.2f us CPU/request (%d rounds)\n", s, r[m], c[m], n }' \
      "$work/rounds.txt"
  done
}

if [ -z "${BASELINE:-}" ]; then
  alternate_rounds vesperine "$our_port" "$our_pid" nginx "$nginx_port" "$nginx_pid"
  best_of_rounds vesperine nginx
  median_of_rounds vesperine nginx
  exit 0
fi
# The baseline on the same core beside the other two (an idle server costs nothing), the
# three in turn in every round.
SERVER_BINARY=$(realpath "$BASELINE") start_server baseline "$server_core"
base_port=$server_port base_pid=$server_pid
measure warm "$our_port" "$our_pid" 2
measure warm "$base_port" "$base_pid" 2
measure warm "$nginx_port" "$nginx_pid" 2
: >"$work/rounds.txt"
for round in $(seq "$rounds"); do
  for server in vesperine baseline nginx; do
    case $server in
      vesperine) port=$our_port pid=$our_pid ;;
      baseline) port=$base_port pid=$base_pid ;;
      nginx) port=$nginx_port pid=$nginx_pid ;;
    esac
    measure "$server" "$port" "$pid" "$duration"
    echo "$server $(cat "$work/$server.txt")" >>"$work/rounds.txt"
    printf 'round %d %-9s %s\n' "$round" "$server" "$(cat "$work/$server.txt")"
  done
done
best_of_rounds vesperine nginx
best_of_rounds baseline nginx | tail -n 1
best_of_rounds vesperine baseline | tail -n 1
median_of_rounds vesperine baseline nginx
