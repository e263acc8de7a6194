#!/usr/bin/env bash
# Requests per second of our engine (one trivial route through every filter, one
# thread) against nginx answering a fixed JSON body from one worker. Both servers are
# pinned to the same core and measured one after the other with the same wrk run.
#   DURATION (10s), CONNECTIONS (64), ROUNDS (3), SERVER_CORE (1), WRK_CORES (2-5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
rounds=${ROUNDS:-3}
server_core=${SERVER_CORE:-1}
wrk_cores=${WRK_CORES:-2-5}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
if ((${#need[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" ||
    $SUDO apt-get install -y -qq --no-install-recommends wrk nginx
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cmake --preset release >/dev/null
cmake --build --preset release --target http_driver >/dev/null

work=$(mktemp -d /tmp/vesperine-bench.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    (echo >"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  return 1
}

our_port=$(free_port)
taskset -c "$server_core" build/release/bench/http_driver "$our_port" "$work/cookie" 2>"$work/driver.log" &
pids+=($!)
wait_port "$our_port"
cookie=$(cat "$work/cookie")

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log crit;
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
      default_type "application/json; charset=utf-8";
      return 200 '{"code":0}';
    }
  }
}
CONF
taskset -c "$server_core" "$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_port "$nginx_port"

rps() {
  taskset -c "$wrk_cores" wrk -t2 -c"$connections" -d"$duration" -H "Cookie: $cookie" \
    "http://127.0.0.1:$1/api/bench" | awk '/Requests\/sec/ {print $2}'
}

# Check that our route answers through the filters before measuring.
body=$(curl -s -H "Cookie: $cookie" "http://127.0.0.1:$our_port/api/bench")
[ "$body" = '{"code":0}' ] || { echo "unexpected answer: $body" >&2; exit 1; }

taskset -c "$wrk_cores" wrk -t2 -c"$connections" -d2s "http://127.0.0.1:$our_port/api/bench" >/dev/null
taskset -c "$wrk_cores" wrk -t2 -c"$connections" -d2s "http://127.0.0.1:$nginx_port/" >/dev/null

best_ours=0
best_nginx=0
for round in $(seq "$rounds"); do
  ours=$(rps "$our_port")
  theirs=$(rps "$nginx_port")
  printf 'round %d: vesperine %10.0f req/s   nginx %10.0f req/s\n' "$round" "$ours" "$theirs"
  best_ours=$(python3 -c "print(max($best_ours, $ours))")
  best_nginx=$(python3 -c "print(max($best_nginx, $theirs))")
done
ratio=$(python3 -c "print(f'{100 * $best_ours / $best_nginx:.1f}')")
printf 'best:    vesperine %10.0f req/s   nginx %10.0f req/s   ratio %s%% (goal >= 80%%)\n' \
  "$best_ours" "$best_nginx" "$ratio"
