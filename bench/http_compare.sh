#!/usr/bin/env bash
# Plain HTTP on the server users run against nginx, in one run: build/release/vesperine
# (on a throwaway MariaDB) answers GET /api/chat/list without a login, a request that
# passes every filter and ends in the not-logged-in envelope; nginx (one worker, no
# master) returns the same body with the same content type. Both are pinned to the same
# one core and measured in alternating rounds by the same driver (bench/http_driver,
# kept-alive connections); the best round of each counts. Prints requests/s, latency
# p50/p99 and the server's CPU time per request, and the ratios.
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

# measure NAME PORT PID SECONDS: one driver run; the summary line goes to NAME.txt.
measure() {
  taskset -c "$driver_cores" build/release/bench/http_driver --server "127.0.0.1:$2" \
    --server-pid "$3" --path "$path" --connections "$connections" --threads 4 --seconds "$4" \
    --expect-bytes "$bytes" | sed -n 's/^summary: //p' >"$work/$1.txt"
}
value() { tr ' ' '\n' <"$work/$1.txt" | sed -n "s/^$2=//p"; }

measure warm "$our_port" "$our_pid" 2
measure warm "$nginx_port" "$nginx_pid" 2
: >"$work/rounds.txt"
for round in $(seq "$rounds"); do
  for server in vesperine nginx; do
    if [ $server = vesperine ]; then port=$our_port pid=$our_pid; else port=$nginx_port pid=$nginx_pid; fi
    measure "$server" "$port" "$pid" "$duration"
    echo "$server $(cat "$work/$server.txt")" >>"$work/rounds.txt"
    printf 'round %d %-9s %s\n' "$round" "$server" "$(cat "$work/$server.txt")"
  done
done
# The best round of each: most requests/s; its latency and CPU figures go with it.
awk '
  { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    if (v["rps"] > best[$1]) { best[$1] = v["rps"]; p50[$1] = v["p50_ms"]; p99[$1] = v["p99_ms"]; cpu[$1] = v["cpu_us"] } }
  END {
    for (s in best) printf "best %-9s %8.0f req/s  p50 %.3f ms  p99 %.3f ms  %.2f us CPU/request\n", s, best[s], p50[s], p99[s], cpu[s]
    printf "ratio     vesperine/nginx: %.1f%% of the requests/s, p50 %.2fx, p99 %.2fx, CPU per request %.2fx\n",
      100 * best["vesperine"] / best["nginx"], p50["vesperine"] / p50["nginx"], p99["vesperine"] / p99["nginx"],
      cpu["vesperine"] / cpu["nginx"]
  }' "$work/rounds.txt"
