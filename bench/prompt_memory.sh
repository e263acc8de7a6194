#!/usr/bin/env bash
# Memory per request of the real server, against a baseline build in the same run: a
# throwaway MariaDB, the fake upstream (a short stamped answer), and build/release/vesperine
# pinned to two cores with real registration, login and chat socket. Each scenario runs on
# a fresh server and prints its peak resident memory (VmHWM) at start, once the users are
# logged in (the password hashes cost tens of MB of their own, so the peak is reset there
# through /proc/PID/clear_refs) and after the scenario:
#   - one prompt of --mib MiB (15) of letters without a blank: one piece for the token
#     counter, the longest merge there is;
#   - three prompts of --mib / 3 MiB at once, on three sockets of three users;
#   - --errors (111) failed WebSocket upgrades, each an error line on some I/O thread.
# The baseline is --baseline REF (main): its tree exported with git archive into
# build/prompt_memory/base-<commit>/src and built there once (release, no tests).
# --heaptrack FILE runs only the one-prompt scenario of this build, under heaptrack, and
# writes its profile to FILE (read it with heaptrack_print).
#   bench/prompt_memory.sh [--baseline REF] [--mib N] [--errors N] [--heaptrack FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
baseline=main
mib=15
errors=111
heaptrack_out=
while (($#)); do
  case $1 in
    --baseline) baseline=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --errors) errors=$2; shift 2 ;;
    --heaptrack) heaptrack_out=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: bench/prompt_memory.sh [--baseline REF] [--mib N] [--errors N] [--heaptrack FILE]" >&2
       exit 2 ;;
  esac
done

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target vesperine fake_upstream >/dev/null
base_commit=$(git rev-parse --short "$baseline")
base_dir="$root/build/prompt_memory/base-$base_commit"
if [ -z "$heaptrack_out" ] && [ ! -x "$base_dir/build/vesperine" ]; then
  echo "== building the baseline $baseline ($base_commit) in $base_dir"
  rm -rf "$base_dir"
  mkdir -p "$base_dir/src"
  git archive "$base_commit" | tar -x -C "$base_dir/src"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$base_dir/src" -B "$base_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVESPERINE_TESTS=OFF -DVESPERINE_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$base_dir/build" -j2 --target vesperine >/dev/null
fi

source scripts/mariadb.sh
work=$(mktemp -d /tmp/prompt-memory.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  mariadb_stop
  rm -rf "$work"
}
trap cleanup EXIT

# Cores: server 0-1, fake upstream 2, client 3, database the rest.
ncpu=$(nproc)
((ncpu >= 5)) || { echo "prompt_memory: needs at least 5 cores, found $ncpu" >&2; exit 1; }
db_port=$(free_port)
mariadb_start "$work/db" "$db_port" >/dev/null
taskset -a -pc "4-$((ncpu - 1))" "$MARIADB_PID" >/dev/null
sql() { mariadb --no-defaults -uroot --socket="$MARIADB_SOCKET" "$@"; }
sql <<SQL
SET GLOBAL max_allowed_packet = 1073741824;
CREATE DATABASE vesperine CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'vesperine'@'127.0.0.1' IDENTIFIED BY 'vesperine';
GRANT ALL ON vesperine.* TO 'vesperine'@'127.0.0.1';
USE vesperine;
SOURCE $root/sql/schema.sql;
INSERT INTO quillon_api_keys (user_id, value) VALUES (0, 'bench-key');
SQL
dsn="vesperine:vesperine@tcp(127.0.0.1:$db_port)/vesperine?charset=utf8mb4&parseTime=True&loc=Local"

taskset -c 2 "$root/build/release/tests/fake_upstream" --stamped 5 --pieces-per-second 100 \
  >"$work/fake.out" 2>"$work/fake.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/fake.out" ] && break; sleep 0.1; done
fake_port=$(head -n 1 "$work/fake.out")
sql vesperine -e "UPDATE quillon_configs SET config_json = JSON_SET(config_json, '\$.api_url', 'http://127.0.0.1:$fake_port/v1/chat/completions') WHERE marker = 'chat'"

# The region database is read from ./res of the working directory.
ln -s "$root/res" "$work/res"

status_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }

# Starts a server (binary $1) on a fresh port; sets server_pid and server_port.
start_server() {
  server_port=$(free_port)
  cat >"$work/config.toml" <<TOML
Listen = "127.0.0.1:$server_port"
ProxyURL = ""
MysqlDns = "$dsn"

[Session]
  SecretKey = "$(head -c 48 /dev/urandom | base64 | tr -dc a-z0-9 | head -c 64)"
  Name = "CHAT_SESSION_ID"
  Path = "/"
  Domain = ""
  MaxAge = 86400
  Secure = false
  HttpOnly = false
  SameSite = 2

[Manager]
  Username = "admin"
  Password = "bench-admin-password"
TOML
  local wrap=()
  [ -n "$heaptrack_out" ] && wrap=(heaptrack -o "$heaptrack_out")
  (cd "$work" && exec taskset -c 0-1 "${wrap[@]}" "$1" --config "$work/config.toml" \
    --debug=false >>"$work/server.log" 2>&1) &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$server_port/api/chat/list" && return 0
    kill -0 "$server_pid" 2>/dev/null || { tail -n 20 "$work/server.log" >&2; return 1; }
    sleep 0.1
  done
  echo "prompt_memory: the server did not start" >&2
  return 1
}

# The server process itself, below heaptrack's script when it runs under heaptrack.
server_process() {
  local pid=$server_pid child
  while child=$(pgrep -P "$pid" | head -n 1) && [ -n "$child" ]; do pid=$child; done
  echo "$pid"
}

stop_server() {
  [ -n "$heaptrack_out" ] && kill "$(server_process)" 2>/dev/null
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

# The client: registration, login, socket, prompts; or failed upgrades.
cat >"$work/client.py" <<'PY'
import base64, http.client, json, os, socket, struct, sys, threading

port = int(sys.argv[1]); mode = sys.argv[2]; tag = sys.argv[3]

def call(method, path, body=None, cookie=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    headers = {"Content-Type": "application/json"}
    if cookie: headers["Cookie"] = cookie
    c.request(method, path, json.dumps(body) if body is not None else None, headers)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r, data

def login(name):
    creds = {"username": name, "password": "bench-password"}
    call("POST", "/api/user/register", creds)
    r, data = call("POST", "/api/user/login", creds)
    cookie = r.getheader("Set-Cookie", "").split(";")[0]
    token = r.getheader("Quillon-TOKEN")
    if not cookie or not token: sys.exit("login failed: " + data.decode(errors="replace"))
    return cookie, token

def recv_exact(s, n):
    out = bytearray()
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk: raise EOFError
        out += chunk
    return bytes(out)

def open_socket(cookie, token, chat):
    s = socket.create_connection(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /api/chat/new?sessionId={token}&chatId={chat}&roleId={role}&model=gpt-3.5-turbo HTTP/1.1\r\n"
               f"Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\nCookie: {cookie}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head: head += recv_exact(s, 1)
    if not head.startswith(b"HTTP/1.1 101"): sys.exit("upgrade refused: " + head.decode(errors="replace"))
    return s

def send_text(s, data):
    mask = os.urandom(4)
    n = len(data)
    head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", n) + mask
    keys = (mask * (n // 4 + 1))[:n]
    masked = (int.from_bytes(data, "little") ^ int.from_bytes(keys, "little")).to_bytes(n, "little")
    s.sendall(head + masked)

def answer(s):
    # The prompt is answered once an "end" frame is not followed by more within a second.
    text = ""
    while True:
        try:
            b0, b1 = recv_exact(s, 2)
        except socket.timeout:
            return text
        finally:
            s.settimeout(None)
        n = b1 & 0x7F
        if n == 126: n = struct.unpack(">H", recv_exact(s, 2))[0]
        elif n == 127: n = struct.unpack(">Q", recv_exact(s, 8))[0]
        msg = json.loads(recv_exact(s, n))
        if msg["type"] == "middle": text += msg["content"]
        elif msg["type"] == "end": s.settimeout(1.0)

def letters(n):
    table = bytes(ord("a") + i % 26 for i in range(256))
    return os.urandom(n).translate(table)

def mark():
    # Registration and login hash passwords with a memory-hard function that alone costs
    # tens of MB: the server's peak is reset here, so that what follows is measured alone.
    with open(f"/proc/{server}/clear_refs", "w") as f: f.write("5")
    with open(f"/proc/{server}/status") as f:
        hwm = next(l.split()[1] for l in f if l.startswith("VmHWM:"))
    print("mark", hwm, flush=True)

role = int(sys.argv[4])
server = int(sys.argv[5])
if mode == "prompts":
    count, size = int(sys.argv[6]), int(sys.argv[7])
    users = [login(f"{tag}u{i}") for i in range(count)]
    sockets = [open_socket(c, t, f"{tag}c{i}") for i, (c, t) in enumerate(users)]
    texts = [letters(size) for _ in range(count)]
    mark()
    answers = [None] * count
    def run(i):
        send_text(sockets[i], texts[i])
        answers[i] = answer(sockets[i])
    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads: t.start()
    for t in threads: t.join()
    for a in answers: print("  answer:", a[:60].replace("\n", " "), f"({len(a)} chars)")
else:
    cookie, _ = login(f"{tag}u")
    mark()
    for _ in range(int(sys.argv[6])):
        r, _ = call("GET", "/api/chat/new", cookie=cookie)
PY

# Runs one scenario against binary $2 and prints its figures, labelled $1.
scenario() {
  local label=$1 bin=$2 what=$3
  shift 3
  start_server "$bin"
  local role
  role=$(sql vesperine --skip-column-names -e "SELECT id FROM quillon_chat_roles WHERE enable = 1 ORDER BY id LIMIT 1")
  local pid started
  pid=$(server_process)
  started=$(status_kb "$pid" VmHWM)
  taskset -c 3 python3 "$work/client.py" "$server_port" "$what" "$label$RANDOM" "$role" "$pid" \
    "$@" >"$work/client.out"
  local after_hwm after_rss threads marked
  after_hwm=$(status_kb "$pid" VmHWM)
  after_rss=$(status_kb "$pid" VmRSS)
  threads=$(sed -n 's/^Threads:[[:space:]]*//p' "/proc/$pid/status")
  marked=$(sed -n 's/^mark //p' "$work/client.out")
  awk -v l="$label" -v s="$started" -v m="$marked" -v a="$after_hwm" -v r="$after_rss" \
    -v t="$threads" 'BEGIN {
      printf "  %-9s peak RSS %5.1f MB at start, %5.1f MB once logged in, then %6.1f MB (+%.1f MB); RSS after %6.1f MB, %s threads\n",
             l, s / 1024, m / 1024, a / 1024, (a - m) / 1024, r / 1024, t }'
  { grep -v '^mark ' "$work/client.out" || true; } | sed 's/^/  /' | head -n 3
  stop_server
}

bytes=$((mib << 20))
if [ -n "$heaptrack_out" ]; then
  scenario heaptrack "$root/build/release/vesperine" prompts 1 "$bytes"
  exit 0
fi
echo "== one prompt of $mib MiB (letters without a blank)"
scenario baseline "$base_dir/build/vesperine" prompts 1 "$bytes"
scenario this "$root/build/release/vesperine" prompts 1 "$bytes"
echo "== three prompts of $((mib / 3)) MiB at once"
scenario baseline "$base_dir/build/vesperine" prompts 3 $((bytes / 3))
scenario this "$root/build/release/vesperine" prompts 3 $((bytes / 3))
echo "== $errors failed WebSocket upgrades (one error line each)"
scenario baseline "$base_dir/build/vesperine" upgrades "$errors"
scenario this "$root/build/release/vesperine" upgrades "$errors"
