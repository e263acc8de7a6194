#!/usr/bin/env bash
# Starts a private Redis server: its own directory, loopback port and log, nothing kept
# on disk. Sourced by run.sh and by the tests' private Redis.
#   redis_start DIR PORT [PASSWORD]  -> sets REDIS_PID
#   redis_stop
set -euo pipefail

redis_start() {
  local dir=$1 port=$2 password=${3:-}
  local server
  server=$(command -v redis-server || echo /usr/bin/redis-server)
  mkdir -p "$dir"
  local auth=()
  [ -n "$password" ] && auth=(--requirepass "$password")
  # Its own session, as the private MariaDB: a Ctrl-C meant for the script must not
  # reach it.
  setsid "$server" --port "$port" --bind 127.0.0.1 --dir "$dir" --save "" --appendonly no \
    --daemonize no --logfile "$dir/redis.log" --pidfile "$dir/redis.pid" "${auth[@]}" \
    </dev/null >/dev/null 2>&1 &
  REDIS_PID=$!
  local cli=(redis-cli -h 127.0.0.1 -p "$port")
  [ -n "$password" ] && cli+=(--no-auth-warning -a "$password")
  for _ in $(seq 1 100); do
    [ "$("${cli[@]}" ping 2>/dev/null)" = PONG ] && return 0
    kill -0 "$REDIS_PID" 2>/dev/null || { cat "$dir/redis.log" >&2; return 1; }
    sleep 0.05
  done
  echo "redis did not start" >&2
  cat "$dir/redis.log" >&2
  return 1
}

redis_stop() {
  if [ -n "${REDIS_PID:-}" ] && kill -0 "$REDIS_PID" 2>/dev/null; then
    kill "$REDIS_PID" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$REDIS_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$REDIS_PID" 2>/dev/null || true
  fi
  REDIS_PID=""
}
