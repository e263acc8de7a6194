#!/usr/bin/env bash
# Load benchmark of the chat socket on the server users run (build/release/vesperine),
# in one run:
# - a throwaway MariaDB with the schema, one role "bench" (empty context) and one pool
#   key; the "chat" settings row points at the fake upstream (20 stamped pieces per
#   second per answer) before the server starts, the "system" row gives new accounts
#   enough calls for every prompt;
# - the server pinned with taskset to cores 0-1 (its I/O pool follows the affinity), the
#   fake upstream on 2-3, the load driver on 4-7, the database on 8 (SERVER_CORES,
#   UPSTREAM_CORES, DRIVER_CORES, DB_CORES override them);
# - one account, registered and logged in through the HTTP API. Every socket uses that
#   login's cookie and session id with a chat id of its own: a session id serves any
#   number of sockets and the per-chat state is keyed by chat id, so one login with many
#   chats is what the server allows without thousands of accounts (--accounts K: K of
#   them, the sockets dealt out in turn);
# - N sockets stream one answer each at the same time: added latency per piece (p50,
#   p99), server CPU per delivered frame (utime + stime); then the same driver against
#   bench/bare_push_server (the same frames at the same cadence from its own timers, same
#   two cores, two threads), and bench/bare_relay_server (each answer asked of the same
#   fake upstream and relayed piece by piece: what any relay pays), with the ratios;
# - a fresh server holds M idle chat sockets, they close, M open again: the resident
#   memory of the whole process each time; the bare server likewise.
# With --instances 2 the streaming part runs in shared mode instead: a private Redis and
# two servers with a [Redis] table (A on cores 0-1, B on 2-3), the fake upstream on 4-5,
# the driver on 6-8, MariaDB and Redis on 9-10, a private nginx on 11-12 when the machine
# has them and else beside the database (SECOND_CORES, BALANCER_CORES and the variables
# above override them). The login and every socket go through nginx, which
# deals the sockets out in turn; each instance's share of the frames is its share of the
# answered prompts (its metrics). Then, in the same run, a fresh single instance behind the
# same nginx with N and with N/2 sockets, and the bare push server with N. Before the
# single instance, the Redis commands a prompt adds are measured: the command counts of
# R prompts less those of opening R sockets without a prompt, divided by R.
# With --answer-cost K (one instance), vesperine and the bare relay stream again with K
# pieces per answer from a second fake upstream: the two runs split each one's CPU time into
# a cost per streamed frame and a cost per answer (its start and its end).
# With --kinds R (one instance), the streaming part runs R rounds instead, each in turn:
# BASE_BINARY (another build of the server, for a baseline: today's path), this build's
# today's path (a model no provider claims), then one run per provider kind (openai, azure,
# anthropic, gemini), all served by the same fake upstream in each kind's form; the best
# round of each (least CPU per frame) is reported with its ratio to today's path.
# With --baseline BINARY (one instance), another build of the server (a release build of
# the commit to compare with) streams under the same load in the same run, right after
# this one (before it with --baseline-first: alternate the order between runs), and is
# shown beside it. After each server's run the history rows are counted:
# every answer must be recorded (its prompt and its answer).
# With --accounts K (one instance) the streaming sockets belong to K accounts in turn (the
# first registered, the others copies of its row; each signed in to each server) instead of
# one: the prompts of many people,
# as a server sees them, rather than thousands of one account's, which all take their call
# from the same user row in turn.
# With --no-floors the bare servers are left out (single instance): quicker runs while looking
# for a cause, never for the figures, which need the floors of the same run.
# After each server's run the database's own share is shown: MariaDB's CPU time per answer
# and the row-lock waits (count, time) of its statements.
# With --syscalls, perf counts the system calls of each server under load (as root; Debian's
# linux-perf, installed when missing): per delivered frame, in all and for the calls a relay
# makes most. Unlike time, the counts hardly move with the load of a shared host; the
# counting itself costs CPU time, so the time figures of such a run are not comparable.
#   bench/chat_load.sh [--sockets N (1000; 2000 with --instances 2)] [--idle M (10000)]
#                      [--pieces P (100)] [--stagger-ms MS (50)] [--no-stream] [--no-idle]
#                      [--instances 1|2 (1)] [--round-trip-prompts R (200)] [--answer-cost K]
#                      [--syscalls] [--kinds R] [--baseline BINARY [--baseline-first]]
#                      [--accounts K (1)] [--no-floors]
# With --baseline and --answer-cost, the baseline also streams the short answers, and its
# split is shown beside this one's.
# Prompts go out spread over --stagger-ms so that pieces arrive as independent streams'
# would. The logs of the last run stay in build/chat_load/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sockets=""
instances=1
rt_prompts=200
idle=10000
pieces=100
stagger=50
stream=1
hold=1
short=0
syscalls=0
kind_rounds=0
baseline=""
baseline_first=0
floors=1
accounts=1
usage="usage: bench/chat_load.sh [--sockets N] [--idle M] [--pieces P] [--stagger-ms MS] [--no-stream] [--no-idle] [--instances 1|2] [--round-trip-prompts R] [--answer-cost K] [--syscalls] [--kinds R] [--baseline BINARY [--baseline-first]] [--accounts K] [--no-floors]"
while (($#)); do
  case $1 in
    --sockets) sockets=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --pieces) pieces=$2; shift 2 ;;
    --stagger-ms) stagger=$2; shift 2 ;;
    --no-stream) stream=0; shift ;;
    --no-idle) hold=0; shift ;;
    --instances) instances=$2; shift 2 ;;
    --round-trip-prompts) rt_prompts=$2; shift 2 ;;
    --answer-cost) short=$2; shift 2 ;;
    --syscalls) syscalls=1; shift ;;
    --kinds) kind_rounds=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --baseline-first) baseline_first=1; shift ;;
    --no-floors) floors=0; shift ;;
    --accounts) accounts=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

[[ $instances == 1 || $instances == 2 ]] || { echo "$usage" >&2; exit 2; }
((accounts >= 1 && (accounts == 1 || instances == 1))) ||
  { echo "chat_load: --accounts K needs K >= 1 and one instance" >&2; exit 2; }
[[ -z $baseline || ($instances == 1 && -x $baseline) ]] ||
  { echo "chat_load: --baseline needs one instance and an executable server" >&2; exit 2; }
((short == 0 || (instances == 1 && short > 0 && short < pieces))) ||
  { echo "chat_load: --answer-cost K needs one instance and 0 < K < the pieces per answer" >&2; exit 2; }
: "${sockets:=$((instances == 2 ? 2000 : 1000))}"
if ((syscalls)); then
  (($(id -u) == 0)) || { echo "chat_load: --syscalls reads the kernel's tracepoints: run it as root" >&2; exit 2; }
  command -v perf >/dev/null || scripts/deps.sh linux-perf
fi

# Both ends of every socket live on this machine: each side needs a descriptor per socket.
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] && hard=1048576
ulimit -n "$hard"
need=$(( (sockets > idle ? sockets : idle) + 1024 ))
((hard >= need)) || { echo "chat_load: needs ulimit -n >= $need, the hard limit is $hard" >&2; exit 1; }
ncpu=$(nproc --all)  # the script itself may run pinned elsewhere
least=$((instances == 2 ? 11 : 9))
((ncpu >= least)) || { echo "chat_load: needs at least $least cores, found $ncpu" >&2; exit 1; }
# The machine may be shared: the cores of each part can be set in the environment.
if ((instances == 2)); then
  server_cores=${SERVER_CORES:-0-1} second_cores=${SECOND_CORES:-2-3}
  upstream_cores=${UPSTREAM_CORES:-4-5} driver_cores=${DRIVER_CORES:-6-8} db_cores=${DB_CORES:-9-10}
  # Every frame passes the balancer: beside the database it waits on the prompts' statements.
  balancer_cores=${BALANCER_CORES:-$( ((ncpu >= 13)) && echo 11-12 || echo "$db_cores")}
  driver_threads=3
  steal_cores="$server_cores,$second_cores"
else
  server_cores=${SERVER_CORES:-0-1} upstream_cores=${UPSTREAM_CORES:-2-3}
  driver_cores=${DRIVER_CORES:-4-7} db_cores=${DB_CORES:-8}
  driver_threads=4
  steal_cores=$server_cores
fi

cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
  --target vesperine fake_upstream chat_load_driver bare_push_server bare_relay_server >/dev/null
bin="$root/build/release"

source bench/real_server.sh
bench_begin chat_load

# fake_start NAME PIECES: a fake upstream answering with PIECES stamped pieces at 20/s; sets
# fake_pid and fake_port.
fake_start() {
  launch "$1" "$upstream_cores" "$bin/tests/fake_upstream" --threads 2 --pieces-per-second 20 \
    --stamped "$2"
  fake_pid=$launched
  fake_port=$(port_of "$1" "$fake_pid")
}
# point_chat PORT: the "chat" settings row asks the fake upstream on PORT (read at start).
point_chat() {
  sql vesperine -e "UPDATE quillon_configs SET config_json = JSON_SET(config_json, '\$.api_url', 'http://127.0.0.1:$1/v1/chat/completions') WHERE marker = 'chat'"
}
fake_start fake "$pieces"
fake_main_port=$fake_port

database_start "$db_cores"
sql <<SQL
USE vesperine;
INSERT INTO quillon_chat_roles (marker, name, context_json, icon, enable)
  VALUES ('bench', 'Bench', '[]', '/images/avatar/bench.jpg', 1);
INSERT INTO quillon_api_keys (user_id, value) VALUES (0, 'bench-key');
INSERT INTO quillon_configs (marker, config_json)
  VALUES ('system', '{"title":"","admin_title":"","models":[],"user_init_calls":1000000000}');
SQL
point_chat "$fake_port"
role_id=$(sql -N vesperine -e "SELECT id FROM quillon_chat_roles WHERE marker = 'bench'")

account='{"username":"benchuser","password":"bench-password"}'
registered=0
# login PORT: registers the account once, logs in; sets cookie and session.
login() {
  local base="http://127.0.0.1:$1" answer
  if ((!registered)); then
    answer=$(curl -sS -H 'Content-Type: application/json' -d "$account" "$base/api/user/register")
    [[ $answer == *'"code":0'* ]] || { echo "chat_load: register: $answer" >&2; return 1; }
    registered=1
  fi
  answer=$(curl -sS -D "$work/login.headers" -H 'Content-Type: application/json' -d "$account" \
    "$base/api/user/login")
  session=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^quillon-token: *//Ip')
  cookie=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^set-cookie: *\([^;]*\).*/\1/Ip' | tail -n 1)
  [ -n "$session" ] && [ -n "$cookie" ] || { echo "chat_load: login: $answer" >&2; return 1; }
}
# sign_in_all PORT: with --accounts K, registers benchuser and copies it as benchuser2..K (once),
# then signs each in; their session ids and cookies, a line each, in $work/logins.txt. With one
# account, login's.
sign_in_all() {
  if ((accounts == 1)); then
    login "$1"
    echo "$session $cookie" >"$work/logins.txt"
    return
  fi
  local base="http://127.0.0.1:$1" k name body answer
  if ((registered < accounts)); then
    # The server lets one address register only a few accounts an hour: the others are
    # copies of the first one's row (the same password), under names of their own.
    login "$1"
    sql vesperine -e "INSERT INTO quillon_users (username, password, nickname, avatar, salt,
      tokens, calls, chat_config_json, chat_roles_json, expired_time, status)
      SELECT CONCAT('benchuser', seq), password, nickname, avatar, salt, tokens, calls,
        chat_config_json, chat_roles_json, expired_time, status
      FROM quillon_users, seq_2_to_${accounts} WHERE username = 'benchuser'"
  fi
  : >"$work/logins.txt"
  for k in $(seq 1 "$accounts"); do
    name=benchuser
    if ((k > 1)); then name+=$k; fi
    body="{\"username\":\"$name\",\"password\":\"bench-password\"}"
    answer=$(curl -sS -D "$work/login.headers" -H 'Content-Type: application/json' -d "$body" \
      "$base/api/user/login")
    session=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^quillon-token: *//Ip')
    cookie=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^set-cookie: *\([^;]*\).*/\1/Ip' | tail -n 1)
    [ -n "$session" ] && [ -n "$cookie" ] || { echo "chat_load: login: $answer" >&2; return 1; }
    echo "$session $cookie" >>"$work/logins.txt"
  done
  registered=$accounts
}
# core_shares LIST BEFORE AFTER busy|steal: per core of LIST (in its order), the share of
# the time between two readings of /proc/stat's cpuN lines that was busy (whoever used it:
# this benchmark's cores may be shared), or that the hypervisor gave to another guest; then
# the mean over LIST.
core_shares() {
  paste <(echo "$2") <(echo "$3") | awk -v list="$1" -v what="$4" '
    BEGIN { n = split(list, parts, ","); for (i = 1; i <= n; i++) {
      m = split(parts[i], r, "-"); for (c = r[1]; c <= (m > 1 ? r[2] : r[1]); c++) want["cpu" c] = 1 } }
    want[$1] { k = NF / 2; total = 0; part = 0
      for (i = 2; i <= k; i++) { d = $(i + k) - $i; total += d
        if (what == "busy" ? i != 5 && i != 6 : i == 9) part += d }
      share = total > 0 ? 100 * part / total : 0; sum += share; cores++
      printf "%s=%d%% ", $1, share }
    END { printf "mean=%.1f%%\n", cores ? sum / cores : 0 }'
}
cpu_lines() { grep '^cpu[0-9]' /proc/stat; }
# busy_cores LIST: the busy share of each core of LIST over one second.
busy_cores() {
  local before
  before=$(cpu_lines)
  sleep 1
  core_shares "$1" "$before" "$(cpu_lines)" busy
}
# drive NAME PORT PID[,PID] DRIVER-ARGS...: the load driver; its output is shown and kept,
# with the share of the servers' cores stolen by the hypervisor meanwhile (NAME.steal):
# on a shared host that, not the server, can make a run slow.
drive() {
  local name=$1 port=$2 pid=$3 before steal counter
  shift 3
  before=$(cpu_lines)
  if ((syscalls)); then
    taskset -c "$driver_cores" perf stat -x, -o "$work/$name.perf.txt" -p "$pid" \
      -e "raw_syscalls:sys_enter$(printf ',syscalls:sys_enter_%s' "${counted_calls[@]}")" &
    counter=$!
    sleep 0.5  # attached before the first socket opens
  fi
  taskset -c "$driver_cores" "$bin/bench/chat_load_driver" --server "127.0.0.1:$port" \
    --server-pid "$pid" --threads "$driver_threads" "$@" | tee "$work/$name.txt"
  if ((syscalls)); then
    kill -INT "$counter"
    wait "$counter" || true
    per_frame_calls "$name"
  fi
  steal=$(core_shares "$steal_cores" "$before" "$(cpu_lines)" steal)
  echo "steal on the servers' cores ($steal_cores) during $name: $steal"
  echo "${steal##*mean=}" | tr -d '%' >"$work/$name.steal"
}
counted_calls=(recvfrom sendmsg sendto epoll_wait epoll_ctl poll futex read write timerfd_settime)
# per_frame_calls NAME: the counts perf kept for the run NAME ("all" and each of
# counted_calls, a line each in NAME.calls), shown per frame the driver received.
per_frame_calls() {
  awk -F, '$3 ~ /sys_enter/ { name = $3; sub(/.*sys_enter_?/, "", name); print (name == "" ? "all" : name), $1 }' \
    "$work/$1.perf.txt" >"$work/$1.calls"
  awk -v frames="$(value "$1" frames)" '{ line = line sprintf(" %s %.2f", $1, frames > 0 ? $2 / frames : 0) }
    END { print "system calls per frame:" line }' "$work/$1.calls"
}
# calls_of NAME KIND: that count of the run NAME.
calls_of() { awk -v kind="$2" '$1 == kind { print $2 }' "$work/$1.calls"; }
# calls_per_frame NAME: all the system calls of the run NAME per frame the driver received.
calls_per_frame() {
  awk -v n="$(calls_of "$1" all)" -v f="$(value "$1" frames)" 'BEGIN { printf "%.2f\n", (f > 0 ? n / f : 0) }'
}
# value NAME KEY: a value of the driver's summary line.
value() { sed -n 's/^summary: //p' "$work/$1.txt" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1fx", a / b; else print "-" }'; }

# floor_run NAME RUN PIECES PROGRAM ARGS...: a bench/ floor server on the server's cores,
# two threads, under the streaming load with PIECES per answer; the driver's output is kept
# as RUN.
floor_run() {
  local name=$1 run=$2 expect=$3 program=$4 pid port
  shift 4
  launch "$name" "$server_cores" "$bin/bench/$program" --threads 2 "$@"
  pid=$launched
  port=$(port_of "$name" "$pid")
  drive "$run" "$port" "$pid" --sockets "$sockets" --stagger-ms "$stagger" \
    --expect-pieces "$expect"
  stop "$pid"
}

# vesperine_run RUN PIECES [DRIVER-ARGS...]: a fresh server on the server's cores under the
# streaming load with PIECES per answer, its chats named RUN-<i>; the driver's output is
# kept as RUN, with the answers recorded (recorded=N: chats with both history rows).
vesperine_run() {
  local run=$1 expect=$2 recorded metrics_port
  shift 2
  metrics_port=$(free_port)
  start_server "$run" "$server_cores" "$(printf '[Metrics]\n  Listen = "127.0.0.1:%s"' "$metrics_port")"
  sign_in_all "$server_port"
  local db_before cpu0 waits0 wait_ms0 cpu1 waits1 wait_ms1
  db_before=$(database_share)
  drive "$run" "$server_port" "$server_pid" --logins "$work/logins.txt" \
    --role-id "$role_id" --chat-prefix "$run-" --sockets "$sockets" --stagger-ms "$stagger" \
    --expect-pieces "$expect" "$@"
  curl -sS "http://127.0.0.1:$metrics_port/metrics" >"$work/$run.metrics.txt" || true
  stop "$server_pid"
  read -r cpu0 waits0 wait_ms0 <<<"$db_before"
  read -r cpu1 waits1 wait_ms1 <<<"$(database_share)"
  awk -v c="$((cpu1 - cpu0))" -v w="$((waits1 - waits0))" -v t="$((wait_ms1 - wait_ms0))" \
    -v hz="$(getconf CLK_TCK)" -v n="$sockets" -v run="$run" 'BEGIN {
      printf "%s: database %.2f CPU s, %.0f us per answer; %d row-lock waits, %d ms waited\n",
        run, c / hz, (n > 0 ? c / hz * 1e6 / n : 0), w, t }' | tee -a "$work/$run.txt"
  # Where a prompt's start waits: the server's own histograms, as bucket bounds.
  awk -v run="$run" '
    /_bucket\{/ { name = $1; sub(/_bucket.*/, "", name); le = $1; sub(/.*le="/, "", le); sub(/".*/, "", le)
      n[name]++; bound[name, n[name]] = le; count[name, n[name]] = $2 }
    END { for (h in n) { if (h !~ /upstream_head|upstream_first_piece|db_statement/) continue
        total = count[h, n[h]]; line = ""
        for (q = 0.5; q <= 0.99; q += 0.49) for (i = 1; i <= n[h]; i++) if (count[h, i] >= q * total) {
          line = line sprintf(" p%d<=%ss", q * 100, bound[h, i]); break }
        printf "%s: %s %d observed,%s\n", run, h, total, line } }' "$work/$run.metrics.txt" |
    tee -a "$work/$run.txt"
  recorded=$(sql -N vesperine -e "SELECT COUNT(*) FROM (SELECT chat_id FROM quillon_chat_history
    WHERE chat_id LIKE '$run-%' GROUP BY chat_id HAVING COUNT(*) = 2) AS answered")
  echo "$run: $recorded of $sockets answers recorded" | tee -a "$work/$run.txt"
  sed -i "s/^summary: .*/& recorded=$recorded/" "$work/$run.txt"
}

# database_share: MariaDB's CPU ticks so far, its row-lock waits and their total time (ms).
database_share() {
  local ticks
  ticks=$(sed 's/.*) //' "/proc/$MARIADB_PID/stat" | awk '{ print $12 + $13 }')
  echo "$ticks $(sql -N -e "SELECT GROUP_CONCAT(VARIABLE_VALUE ORDER BY VARIABLE_NAME DESC SEPARATOR ' ')
    FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME IN ('INNODB_ROW_LOCK_WAITS', 'INNODB_ROW_LOCK_TIME')")"
}

# call_split LONG SHORT: split applied to the system calls of both runs, in all and by kind.
call_split() {
  awk -v fl="$(value "$1" frames)" -v fs="$(value "$2" frames)" -v n="$sockets" '
    FILENAME == ARGV[1] { order[++kinds] = $1; long[$1] = $2; next }
    { short[$1] = $2 }
    END { if (fl <= fs || n == 0) exit
      for (i = 1; i <= kinds; i++) { k = order[i]; frame = (long[k] - short[k]) / (fl - fs)
        f = f sprintf(" %s %.2f", k, frame); a = a sprintf(" %s %.1f", k, (short[k] - frame * fs) / n) }
      print "  per frame:" f; print "  per answer:" a }' "$work/$1.calls" "$work/$2.calls"
}
# split LONG SHORT: one server's CPU time per frame while streaming and per answer, from a
# run with the full answers and one with short ones (the same sockets, one answer each).
split() {
  awk -v cl="$(value "$1" cpu_s_0)" -v fl="$(value "$1" frames)" -v cs="$(value "$2" cpu_s_0)" \
    -v fs="$(value "$2" frames)" -v n="$sockets" 'BEGIN {
      if (fl <= fs || n == 0) { print "- -"; exit }
      frame = (cl - cs) / (fl - fs); printf "%.1f %.0f\n", frame * 1e6, (cs - frame * fs) * 1e6 / n }'
}

# The bare servers under the same load, compared with the server's run NAME.
bare_compare() {
  local name=$1 key a b run
  if ((floors)); then
    echo "== bare push server: the same load"
    floor_run bare stream_bare "$pieces" bare_push_server --pieces "$pieces" --pieces-per-second 20
    echo "== bare relay server: the same load, each answer asked of the same upstream"
    floor_run relay stream_relay "$pieces" bare_relay_server --upstream "$fake_port"
  else
    for run in stream_bare stream_relay; do echo "summary:" >"$work/$run.txt"; echo - >"$work/$run.steal"; done
  fi

  echo "== $sockets streaming sockets, vesperine / bare push / bare relay"
  for key in p50_ms p99_ms first_p99_ms cpu_us_per_frame unfinished reordered; do
    a=$(value "$name" $key) b=$(value stream_bare $key) c=$(value stream_relay $key)
    printf '%-18s vesperine %9s   bare %9s   ratio %-7s relay %9s   ratio %s\n' "$key" "$a" \
      "$b" "$(ratio "$a" "$b")" "$c" "$(ratio "$a" "$c")"
  done
  if [ -n "$baseline" ]; then
    echo "== the baseline ($baseline) in the same run"
    for key in p50_ms p99_ms first_p99_ms cpu_us_per_frame unfinished reordered; do
      a=$(value stream_baseline $key) c=$(value stream_relay $key)
      printf '%-18s baseline  %9s   vesperine/baseline %-7s relay %9s   ratio %s\n' "$key" "$a" \
        "$(ratio "$(value "$name" $key)" "$a")" "$c" "$(ratio "$a" "$c")"
    done
  fi
  printf '%-18s vesperine %9s' recorded "$(value "$name" recorded)"
  [ -n "$baseline" ] && printf '   baseline %9s' "$(value stream_baseline recorded)"
  printf '   of %s\n' "$sockets"
  printf '%-18s vesperine %9s   bare %9s   %-13s relay %9s\n' steal_pct "$(cat "$work/$name.steal")" \
    "$(cat "$work/stream_bare.steal")" "" "$(cat "$work/stream_relay.steal")"
  [ -n "$baseline" ] && printf '%-18s baseline  %9s\n' steal_pct "$(cat "$work/stream_baseline.steal")"
  if ((syscalls && floors)); then
    a=$(calls_per_frame "$name") b=$(calls_per_frame stream_bare) c=$(calls_per_frame stream_relay)
    printf '%-18s vesperine %9s   bare %9s   ratio %-7s relay %9s   ratio %s\n' syscalls_per_frame \
      "$a" "$b" "$(ratio "$a" "$b")" "$c" "$(ratio "$a" "$c")"
    [ -n "$baseline" ] && printf '%-18s baseline  %9s\n' syscalls_per_frame "$(calls_per_frame stream_baseline)"
  fi
}

if ((stream && instances == 2)); then
  source scripts/web_site.sh
  source scripts/redis.sh
  trap 'web_site_stop; redis_stop; bench_end' EXIT
  echo "== machine load at the start: $(cut -d' ' -f1-3 /proc/loadavg); busy before anything started here: $(busy_cores "$server_cores,$second_cores,$upstream_cores,$driver_cores,$db_cores,$balancer_cores")"
  redis_port=$(low_free_port)
  redis_start "$work/redis" "$redis_port"
  taskset -a -pc "$db_cores" "$REDIS_PID" >/dev/null
  redis() { redis-cli -h 127.0.0.1 -p "$redis_port" "$@"; }
  web_port=$(low_free_port)
  mkdir -p "$work/site"
  echo '<!doctype html>' >"$work/site/index.html"  # nginx is ready once it serves this
  # shared NAME CORES: a fresh instance in shared mode with a metrics listener; sets
  # server_pid, server_port and metrics_port.
  shared() {
    metrics_port=$(free_port)
    start_server "$1" "$2" "$(printf '[Redis]\n  Addr = "127.0.0.1:%s"\n  Prefix = "bench:"\n[Metrics]\n  Listen = "127.0.0.1:%s"' \
      "$redis_port" "$metrics_port")"
  }
  # balance HOST:PORT[,HOST:PORT]: the private nginx on $web_port, sending /api/ there.
  balance() {
    web_site_stop
    WEB_SITE_CORES=$balancer_cores WEB_SITE_WORKERS=2 WEB_SITE_CONNECTIONS=$((2 * sockets + 512)) \
      web_site_start "$work/nginx" "127.0.0.1:$web_port" "$1" "$work/site" >/dev/null
  }
  # CPU seconds (utime + stime) of the nginx workers so far.
  nginx_cpu() {
    local p total=0
    for p in $(pgrep -P "$(cat "$work/nginx/nginx.pid")"); do
      total=$((total + $(sed 's/.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }')))
    done
    awk -v t=$total -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
  }
  # proxied NAME DRIVER-ARGS...: drive through nginx and report the CPU nginx spent on it.
  proxied() {
    local name=$1 before after
    shift
    before=$(nginx_cpu)
    drive "$name" "$web_port" "$@"
    after=$(nginx_cpu)
    awk -v a="$after" -v b="$before" -v s="$(value "$name" seconds)" -v f="$(value "$name" frames)" 'BEGIN {
      printf "nginx: %.2f CPU s (%.0f%% of one core), %.1f us per frame\n", a - b,
        (s > 0 ? 100 * (a - b) / s : 0), (f > 0 ? (a - b) * 1e6 / f : 0) }' | tee -a "$work/$name.txt"
  }
  answered() {
    curl -sS "http://127.0.0.1:$1/metrics" | awk '$1 == "vesperine_prompts_answered_total" { print $2 }'
  }
  # Redis commands by name since the last reset (the reset itself left out): "name calls".
  redis_calls() {
    redis INFO commandstats | tr -d '\r' |
      sed -n 's/^cmdstat_\([^:]*\):calls=\([0-9]*\).*/\1 \2/p' | grep -v '^config|resetstat '
  }

  shared shared_a "$server_cores"
  a_pid=$server_pid a_port=$server_port a_metrics=$metrics_port
  shared shared_b "$second_cores"
  b_pid=$server_pid b_port=$server_port b_metrics=$metrics_port
  balance "127.0.0.1:$a_port,127.0.0.1:$b_port"
  login "$web_port"
  echo "== two instances behind nginx: $sockets sockets streaming $pieces pieces each at 20/s, prompts spread over $stagger ms"
  redis CONFIG RESETSTAT >/dev/null
  proxied two "$a_pid,$b_pid" --cookie "$cookie" --session "$session" \
    --role-id "$role_id" --chat-prefix two- --sockets "$sockets" --stagger-ms "$stagger" \
    --expect-pieces "$pieces"
  redis_calls >"$work/redis_two.txt"
  # An answer is counted once it is recorded, which may come just after its last frame.
  for _ in $(seq 1 50); do
    answered_a=$(answered "$a_metrics") answered_b=$(answered "$b_metrics")
    ((answered_a + answered_b >= sockets)) && break
    sleep 0.1
  done
  frames=$(value two frames)
  for i in a b; do
    n=$([ $i = a ] && echo "$answered_a" || echo "$answered_b")
    cpu=$(value two "cpu_s_$([ $i = a ] && echo 0 || echo 1)")
    awk -v i=$i -v n="$n" -v t=$((answered_a + answered_b)) -v f="$frames" -v c="$cpu" 'BEGIN {
      share = t > 0 ? f * n / t : 0
      printf "instance %s: %d answers, %.0f frames, %.2f CPU s, %.2f us per frame\n", i, n, share, c,
        (share > 0 ? c * 1e6 / share : 0) }' | tee -a "$work/instances.txt"
  done
  awk -v n="$sockets" '{ printf "  %s %d (%.2f per prompt)\n", $1, $2, $2 / n }' "$work/redis_two.txt"

  echo "== Redis commands a prompt adds: $rt_prompts sockets opened only, then $rt_prompts prompts"
  redis CONFIG RESETSTAT >/dev/null
  drive rt_open "$web_port" "$a_pid" --cookie "$cookie" --session "$session" \
    --role-id "$role_id" --chat-prefix rt-open- --sockets "$rt_prompts" --idle 0 >/dev/null
  redis_calls >"$work/redis_open.txt"
  redis CONFIG RESETSTAT >/dev/null
  drive rt_prompt "$web_port" "$a_pid,$b_pid" --cookie "$cookie" --session "$session" \
    --role-id "$role_id" --chat-prefix rt- --sockets "$rt_prompts" --stagger-ms "$stagger" \
    --expect-pieces "$pieces" >/dev/null
  redis_calls >"$work/redis_prompt.txt"
  awk -v n="$rt_prompts" 'FNR == NR { open[$1] = $2; next } { prompt[$1] = $2 }
    END {
      for (c in prompt) names[c] = 1
      for (c in open) names[c] = 1
      for (c in names) {
        d = prompt[c] - open[c]
        total += d
        printf "  %-10s opening %5d   prompting %5d   per prompt %.2f\n", c, open[c], prompt[c], d / n
      }
      printf "  round trips a prompt adds: %.2f\n", total / n
    }' "$work/redis_open.txt" "$work/redis_prompt.txt" | tee "$work/redis_round_trips.txt"
  stop "$a_pid"
  stop "$b_pid"

  shared single "$server_cores"
  single_pid=$server_pid
  balance "127.0.0.1:$server_port"
  login "$web_port"
  half=$((sockets / 2))
  echo "== one instance behind nginx: $sockets sockets"
  proxied one "$single_pid" --cookie "$cookie" --session "$session" \
    --role-id "$role_id" --chat-prefix one- --sockets "$sockets" --stagger-ms "$stagger" \
    --expect-pieces "$pieces"
  echo "== one instance behind nginx: $half sockets"
  proxied one_half "$single_pid" --cookie "$cookie" --session "$session" \
    --role-id "$role_id" --chat-prefix half- --sockets "$half" --stagger-ms "$stagger" \
    --expect-pieces "$pieces"
  stop "$single_pid"
  web_site_stop

  bare_compare two
  echo "== two instances ($sockets) / one instance ($sockets) / one instance ($half) / bare ($sockets)"
  for key in p50_ms p99_ms max_ms cpu_us_per_frame unfinished; do
    printf '%-17s %10s %10s %10s %10s\n' "$key" "$(value two $key)" "$(value one $key)" \
      "$(value one_half $key)" "$(value stream_bare $key)"
  done
  cat "$work/instances.txt"
  for name in two one one_half; do echo "$name: $(grep '^nginx:' "$work/$name.txt")"; done
  echo "== machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
elif ((stream && kind_rounds > 0)); then
  # One provider of each kind on the fake upstream, each claiming the model "bench-<kind>",
  # with a pool key of its own; read by the servers at their start.
  kinds=(openai azure anthropic gemini)
  providers=""
  for k in "${kinds[@]}"; do
    url="http://127.0.0.1:$fake_port"
    if [ "$k" = openai ]; then url+=/v1; fi
    providers+="${providers:+,}{\"name\":\"bench-$k\",\"kind\":\"$k\",\"base_url\":\"$url\",\"proxy\":\"\",\"models\":[\"bench-$k\"]}"
    sql vesperine -e "INSERT INTO quillon_api_keys (user_id, value, provider) VALUES (0, 'bench-key-$k', 'bench-$k')"
  done
  sql vesperine -e "INSERT INTO quillon_configs (marker, config_json) VALUES ('providers', '{\"providers\":[$providers]}')"
  runs=()
  [ -n "${BASE_BINARY:-}" ] && runs+=(base)
  runs+=(today "${kinds[@]}")
  : >"$work/kinds.txt"
  for round in $(seq "$kind_rounds"); do
    for run in "${runs[@]}"; do
      echo "== round $round, $run: $sockets sockets streaming $pieces pieces each at 20/s"
      case $run in
        base) SERVER_BINARY=$BASE_BINARY vesperine_run "kind_$run" "$pieces" --chat-prefix "r$round-$run-" >/dev/null ;;
        today) vesperine_run "kind_$run" "$pieces" --chat-prefix "r$round-$run-" >/dev/null ;;
        *) vesperine_run "kind_$run" "$pieces" --chat-prefix "r$round-$run-" --model "bench-$run" >/dev/null ;;
      esac
      line="$run"
      for key in p50_ms p99_ms cpu_us_per_frame frames unfinished; do line+=" $key=$(value "kind_$run" $key)"; done
      echo "$line" | tee -a "$work/kinds.txt"
    done
  done
  echo "== best round of each (least CPU per frame), against today's path"
  awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
         if (!($1 in cpu) || v["cpu_us_per_frame"] < cpu[$1]) {
           cpu[$1] = v["cpu_us_per_frame"]; p50[$1] = v["p50_ms"]; p99[$1] = v["p99_ms"]; un[$1] = v["unfinished"] }
         if (!seen[$1]++) order[++n] = $1 }
       END { for (i = 1; i <= n; i++) { r = order[i]
         printf "%-10s p50 %7s ms  p99 %7s ms  cpu/frame %6s us (%.2fx today)  unfinished %s\n", r, p50[r], p99[r],
           cpu[r], (cpu["today"] > 0 ? cpu[r] / cpu["today"] : 0), un[r] } }' "$work/kinds.txt" | tee "$work/kinds_best.txt"
elif ((stream)); then
  echo "== vesperine: $sockets sockets streaming $pieces pieces each at 20/s, prompts spread over $stagger ms"
  if [ -n "$baseline" ] && ((baseline_first)); then
    echo "== baseline first: the same load"
    SERVER_BINARY=$baseline vesperine_run stream_baseline "$pieces"
  fi
  vesperine_run stream_vesperine "$pieces"
  if [ -n "$baseline" ] && ((!baseline_first)); then
    echo "== baseline: the same load"
    SERVER_BINARY=$baseline vesperine_run stream_baseline "$pieces"
  fi
  bare_compare stream_vesperine
  if ((short > 0)); then
    fake_start fake_short "$short"
    point_chat "$fake_port"
    echo "== vesperine: the same with $short pieces per answer"
    vesperine_run short_vesperine "$short"
    echo "== bare relay server: the same with $short pieces per answer"
    floor_run relay_short short_relay "$short" bare_relay_server --upstream "$fake_port"
    if [ -n "$baseline" ]; then
      echo "== baseline $baseline: the same with $short pieces per answer"
      SERVER_BINARY=$baseline vesperine_run short_base "$short"
    fi
    stop "$fake_pid"
    echo "== CPU time split from $pieces- and $short-piece answers, vesperine / bare relay"
    read -r v_frame v_answer < <(split stream_vesperine short_vesperine)
    read -r r_frame r_answer < <(split stream_relay short_relay)
    printf '%-17s vesperine %9s   relay %9s   ratio %s\n' us_per_frame "$v_frame" "$r_frame" \
      "$(ratio "$v_frame" "$r_frame")" us_per_answer "$v_answer" "$r_answer" "$(ratio "$v_answer" "$r_answer")"
    if [ -n "$baseline" ]; then
      read -r b_frame b_answer < <(split stream_baseline short_base)
      printf '%-17s vesperine %9s   baseline %9s   ratio %s\n' us_per_frame "$v_frame" "$b_frame" \
        "$(ratio "$v_frame" "$b_frame")" us_per_answer "$v_answer" "$b_answer" "$(ratio "$v_answer" "$b_answer")"
    fi
    if ((syscalls)); then
      echo "== system calls split by kind, vesperine"
      call_split stream_vesperine short_vesperine
      echo "== system calls split by kind, bare relay"
      call_split stream_relay short_relay
      if [ -n "$baseline" ]; then
        echo "== system calls split by kind, baseline"
        call_split stream_baseline short_base
      fi
    fi
  fi
fi

if ((hold)); then
  echo "== vesperine (fresh): $idle idle chat sockets, closed, $idle again"
  start_server server_idle "$server_cores"
  login "$server_port"
  drive idle_vesperine "$server_port" "$server_pid" --cookie "$cookie" --session "$session" \
    --role-id "$role_id" --chat-prefix idle- --sockets "$idle" --idle 2 --rounds 2
  stop "$server_pid"

  echo "== bare push server (fresh): the same"
  launch bare_idle "$server_cores" "$bin/bench/bare_push_server" --threads 2
  bare_pid=$launched
  bare_port=$(port_of bare_idle "$bare_pid")
  drive idle_bare "$bare_port" "$bare_pid" --sockets "$idle" --idle 2 --rounds 2
  stop "$bare_pid"

  echo "== resident memory (MiB), vesperine / bare"
  for key in rss_start_mib idle1_mib closed1_mib idle2_mib peak_mib; do
    a=$(value idle_vesperine $key) b=$(value idle_bare $key)
    printf '%-14s vesperine %8.1f   bare %8.1f\n' "$key" "$a" "$b"
  done
fi
