#!/usr/bin/env bash
# Starts a private MariaDB server: own data directory, socket, tmpdir and pid file,
# listening on one loopback port. Sourced by test.sh and run.sh.
#   mariadb_start DIR PORT  -> sets MARIADB_PID, MARIADB_SOCKET
#   mariadb_stop
set -euo pipefail

mariadb_bin() {
  for b in "$@"; do
    command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return; }
    [ -x "/usr/sbin/$b" ] && { echo "/usr/sbin/$b"; return; }
  done
  echo "mariadb: none of $* found" >&2
  return 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

mariadb_start() {
  local dir=$1 port=$2
  local server install user_flag=()
  server=$(mariadb_bin mariadbd mysqld)
  install=$(mariadb_bin mariadb-install-db mysql_install_db)
  mkdir -p "$dir/tmp"
  [ "$(id -u)" -eq 0 ] && user_flag=(--user=root)
  if [ ! -d "$dir/data/mysql" ]; then
    # Its own temporary directory too: bootstraps that share /tmp at the same moment collide.
    "$install" --no-defaults "${user_flag[@]}" --datadir="$dir/data" --auth-root-authentication-method=normal \
      --skip-test-db --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; return 1; }
  fi
  MARIADB_SOCKET="$dir/mysqld.sock"
  # Its own session: a Ctrl-C meant for the script must not reach the server, which the
  # script stops itself.
  setsid "$server" --no-defaults "${user_flag[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --pid-file="$dir/mysqld.pid" --socket="$MARIADB_SOCKET" --port="$port" --bind-address=127.0.0.1 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci --skip-log-bin \
    --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 --max-connections=1000 \
    --log-error="$dir/mysqld.err" &
  MARIADB_PID=$!
  for _ in $(seq 1 200); do
    if mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" -e 'select 1' >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$MARIADB_PID" 2>/dev/null || { cat "$dir/mysqld.err" >&2; return 1; }
    sleep 0.1
  done
  echo "mariadb did not start" >&2
  cat "$dir/mysqld.err" >&2
  return 1
}

mariadb_stop() {
  if [ -n "${MARIADB_PID:-}" ] && kill -0 "$MARIADB_PID" 2>/dev/null; then
    kill "$MARIADB_PID" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$MARIADB_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$MARIADB_PID" 2>/dev/null || true
  fi
  MARIADB_PID=""
}
