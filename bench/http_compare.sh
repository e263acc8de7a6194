#!/usr/bin/env bash
# Requests per second of our engine (one trivial route through every filter, one
# thread) against nginx answering a fixed JSON body from one worker. Both servers are
# pinned to the same core and measured in alternating rounds with the same wrk run;
# the best round of each counts. The CPU time each server spent per request (user and
# system, from /proc) is printed too: it moves less than requests/s when the machine
# is shared.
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
our_pid=$!
pids+=($our_pid)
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
nginx_pid=$!
pids+=($nginx_pid)
wait_port "$nginx_port"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# "requests/s cpu-us-per-request" of the server with pid $2 on port $1
measure() {
  local before after out
  before=$(ticks "$2")
  out=$(taskset -c "$wrk_cores" wrk -t2 -c"$connections" -d"$duration" -H "Cookie: $cookie" \
    "http://127.0.0.1:$1/api/bench")
  after=$(ticks "$2")
  python3 - "$out" "$before" "$after" "$hz" <<'PYCODE'
import re, sys
out, before, after, hz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
total = int(re.search(r"(\d+) requests in", out).group(1))
print(f"{rps:.0f} {(after - before) * 1e6 / hz / max(total, 1):.2f}")
PYCODE
}

# Check that our route answers through the filters before measuring.
body=$(curl -s -H "Cookie: $cookie" "http://127.0.0.1:$our_port/api/bench")
[ "$body" = '{"code":0}' ] || { echo "unexpected answer: $body" >&2; exit 1; }

taskset -c "$wrk_cores" wrk -t2 -c"$connections" -d2s "http://127.0.0.1:$our_port/api/bench" >/dev/null
taskset -c "$wrk_cores" wrk -t2 -c"$connections" -d2s "http://127.0.0.1:$nginx_port/" >/dev/null

best_ours=0
best_nginx=0
cpu_ours=1e9
cpu_nginx=1e9
for round in $(seq "$rounds"); do
  read -r ours ours_cpu < <(measure "$our_port" "$our_pid")
  read -r theirs theirs_cpu < <(measure "$nginx_port" "$nginx_pid")
  printf 'round %d: vesperine %8.0f req/s %6.2f us/req   nginx %8.0f req/s %6.2f us/req\n' \
    "$round" "$ours" "$ours_cpu" "$theirs" "$theirs_cpu"
  read -r best_ours best_nginx cpu_ours cpu_nginx < <(python3 -c "print(max($best_ours, $ours), \
    max($best_nginx, $theirs), min($cpu_ours, $ours_cpu), min($cpu_nginx, $theirs_cpu))")
done
python3 - "$best_ours" "$best_nginx" "$cpu_ours" "$cpu_nginx" <<'PYCODE'
import sys
ours, nginx, cpu_ours, cpu_nginx = map(float, sys.argv[1:])
print(f"best:    vesperine {ours:8.0f} req/s {cpu_ours:6.2f} us/req   "
      f"nginx {nginx:8.0f} req/s {cpu_nginx:6.2f} us/req")
print(f"ratio:   {100 * ours / nginx:.1f}% of nginx's requests/s (goal >= 80%), "
      f"{100 * cpu_nginx / cpu_ours:.1f}% by CPU time per request")
PYCODE
