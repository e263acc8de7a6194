#!/usr/bin/env bash
# Whether the endpoints' cost grows with the data: a throwaway MariaDB seeded with U users,
# 10 chats each and 10 history rows per chat (10,000 / 100,000 / 1,000,000 by default, then a
# tenth of that in the same run), build/release/vesperine pinned to two cores, and 50 kept-alive
# clients per endpoint (bench/http_driver, bench/account_driver) measuring p50/p99:
#   login        POST /api/user/login, each client its own account (the password hashing is in
#                it: it is reported on its own, not held to the goal)
#   chat_list    GET /api/chat/list of one user with 10 chats (bench_0, id 1)
#   history      GET /api/chat/history, a page of 20 rows of one of that user's chats
#   tokens       GET /api/chat/tokens of a short text
#   search       POST /api/chat/search, a word of the seeded texts, a page of 20
# The plan of every query these endpoints run (EXPLAIN, with the seeded values) goes to the
# log, build/data_scale/explain-<users>.txt; a plan that reads a whole table is flagged "SCAN".
# Not measured here yet: opening a chat socket (bench/chat_load_driver opens them; its own
# figures need the login's session id per client): add it to `measure_all`.
# The rows are made by awk and loaded with LOAD DATA LOCAL INFILE, a few seconds for a million.
#   USERS (10000), DURATION (5 s), CONNECTIONS (50), SERVER_CORES (10-11), DRIVER_CORES (13-14),
#   DB_CORES (12)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

users=${USERS:-10000}
duration=${DURATION:-5}
connections=${CONNECTIONS:-50}
server_cores=${SERVER_CORES:-10-11}
driver_cores=${DRIVER_CORES:-13-14}
db_cores=${DB_CORES:-12}
chats_per_user=10
rows_per_chat=10
password=bench-password-1

cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
  --target vesperine http_driver account_driver >/dev/null

source bench/real_server.sh
bench_begin data_scale

# seed N: N users bench_0.. with the password of the registered bench_0, 10 chats each, 10 rows
# per chat, alternately prompt and reply.
seed() {
  local n=$1 salt digest
  salt=$(sql -N vesperine -e "SELECT salt FROM quillon_users WHERE username = 'bench_0'")
  digest=$(sql -N vesperine -e "SELECT password FROM quillon_users WHERE username = 'bench_0'")
  awk -v n="$n" -v salt="$salt" -v digest="$digest" 'BEGIN { OFS = "\t"
    for (u = 1; u < n; u++) print "bench_" u, digest, "bench " u, salt, 1000000, 1 }' >"$work/users.tsv"
  sql --local-infile=1 vesperine -e "LOAD DATA LOCAL INFILE '$work/users.tsv' INTO TABLE quillon_users
    (username, password, nickname, salt, calls, status)
    SET chat_config_json = '', chat_roles_json = '{}', created_at = NOW(3), updated_at = NOW(3)"
  awk -v n="$n" -v c="$chats_per_user" 'BEGIN { OFS = "\t"
    for (u = 1; u <= n; u++) for (k = 0; k < c; k++) print "c" u "_" k, u, 1, "gpt-3.5-turbo", "chat " k " of " u }' \
    >"$work/chats.tsv"
  sql --local-infile=1 vesperine -e "LOAD DATA LOCAL INFILE '$work/chats.tsv' INTO TABLE quillon_chat_items
    (chat_id, user_id, role_id, model, title) SET created_at = NOW(3), updated_at = NOW(3)"
  # The search tokens as the server writes them (text/search_tokens.cpp) for a text of
  # lower-case ASCII words: each distinct word once, "u<user id>w<word>".
  awk -v n="$n" -v c="$chats_per_user" -v r="$rows_per_chat" 'BEGIN { OFS = "\t"
    text = "a question of some length about something the user wants to know more about"
    words = split(text, w, " ")
    for (u = 1; u <= n; u++) {
      tokens = ""; delete seen
      for (j = 1; j <= words; j++) if (!(w[j] in seen)) { seen[w[j]] = 1; tokens = tokens (tokens == "" ? "" : " ") "u" u "w" w[j] }
      for (k = 0; k < c; k++) for (i = 0; i < r; i++)
        print "c" u "_" k, u, 1, (i % 2 ? "reply" : "prompt"), 12, text, tokens }
  }' >"$work/history.tsv"
  sql --local-infile=1 vesperine -e "LOAD DATA LOCAL INFILE '$work/history.tsv' INTO TABLE quillon_chat_history
    (chat_id, user_id, role_id, type, tokens, content, search_text) SET icon = ''"
  sql vesperine -e "ANALYZE TABLE quillon_users, quillon_chat_items, quillon_chat_history" >/dev/null
}

# explain N: the plans of the measured endpoints' queries, for user 1 (bench_0's id) and its
# first chat.
explain() {
  local out="$work/explain-$1.txt"
  : >"$out"
  local q
  while IFS= read -r q; do
    [ -n "$q" ] || continue
    echo "== $q" >>"$out"
    sql -t vesperine -e "EXPLAIN $q" >>"$out"
  done <<'QUERIES'
SELECT * FROM quillon_users WHERE username = 'bench_0' LIMIT 1
SELECT * FROM quillon_users WHERE id = 1 LIMIT 1
SELECT * FROM quillon_user_login_logs WHERE user_id = 1 ORDER BY id DESC LIMIT 20
SELECT * FROM quillon_chat_roles WHERE marker IN ('gpt')
SELECT * FROM quillon_chat_items WHERE user_id = 1 ORDER BY id DESC
SELECT * FROM quillon_chat_roles WHERE id IN (1)
SELECT * FROM quillon_chat_history WHERE chat_id = 'c1_0' AND user_id = 1 ORDER BY id DESC LIMIT 20
SELECT * FROM quillon_chat_history WHERE chat_id = 'c1_0' AND user_id = 1 AND id < 5 ORDER BY id DESC LIMIT 20
SELECT * FROM quillon_chat_items WHERE chat_id = 'c1_0' ORDER BY id ASC LIMIT 1
SELECT * FROM quillon_chat_history WHERE chat_id = 'c1_0' AND user_id = 1 ORDER BY created_at DESC, id DESC LIMIT 4
QUERIES
  # A plan of type ALL reads the whole table; "Using filesort" sorts what it found.
  awk '/^== / { q = $0 } /\| ALL / { print "SCAN " q } /filesort/ { print "SORT " q }' "$out" |
    tee "$work/scans-$1.txt"
  echo "plans of $1 users: $(grep -c '^== ' "$out") queries, $(grep -c '^SCAN' "$work/scans-$1.txt" || true) scans; in $out"
}

# measure NAME DRIVER-ARGS...: one driver run against the server; its summary goes to NAME.txt.
# measure_http NAME PATH [JSON]: GET PATH, or POST the JSON body to it.
measure_http() {
  local name=$1 path=$2 body=${3:-}
  local post=() driver_body=()
  [ -n "$body" ] && post=(-H 'Content-Type: application/json' -d "$body") driver_body=(--body "$body")
  # What the clients are answered, for the log: a failure envelope would be fast for nothing.
  echo "$name: $(curl -sS -b "$cookie" "${post[@]}" "http://127.0.0.1:$server_port$path" | head -c 200)" >>"$work/answers.txt"
  taskset -c "$driver_cores" build/release/bench/http_driver --server "127.0.0.1:$server_port" \
    --server-pid "$server_pid" --connections "$connections" --threads 2 --seconds "$duration" \
    --cookie "$cookie" --path "$path" "${driver_body[@]}" | sed -n 's/^summary: //p' >"$work/$name.txt"
}
value() { tr ' ' '\n' <"$work/$1.txt" | sed -n "s/^$2=//p"; }

measure_all() {
  local n=$1
  taskset -c "$driver_cores" build/release/bench/account_driver --server "127.0.0.1:$server_port" \
    --server-pid "$server_pid" --mode login --user bench --password "$password" \
    --connections "$connections" --threads 2 --seconds "$duration" |
    sed -n 's/^summary: //p' >"$work/login-$n.txt"
  # bench_0's answers; the login that gave the cookie was the last of them for bench_0.
  measure_http "chat_list-$n" "/api/chat/list?user_id=1"
  measure_http "history-$n" "/api/chat/history?chat_id=c1_0&limit=20"
  measure_http "tokens-$n" "/api/chat/tokens?text=hello%20world&model=gpt-3.5-turbo"
  measure_http "search-$n" /api/chat/search '{"query":"question","page":1,"pageSize":20}'
  local e
  for e in login chat_list history tokens search; do
    printf '%-10s %7s users  p50 %8s ms  p99 %8s ms  %s/s\n' "$e" "$n" "$(value "$e-$n" p50_ms)" \
      "$(value "$e-$n" p99_ms)" "$(value "$e-$n" rps)$(value "$e-$n" ops)"
  done
}

# run N: a fresh database with N users' data, a fresh server, the plans and the figures.
run() {
  local n=$1 base answer
  if [ -z "${db_port:-}" ]; then
    database_start "$db_cores"
    # The test server's 64 MiB would send a million rows to the disk on every page.
    sql -e "SET GLOBAL innodb_buffer_pool_size = 1073741824"
  else
    sql <<SQL
DROP DATABASE vesperine;
CREATE DATABASE vesperine CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
USE vesperine;
SOURCE $root/sql/schema.sql;
SQL
  fi
  start_server "scale-$n" "$server_cores" $'\n[Accounts]\n  RegistrationsPerHour = 0'
  base="http://127.0.0.1:$server_port"
  answer=$(curl -sS -X POST "$base/api/user/register" \
    -d "{\"username\":\"bench_0\",\"password\":\"$password\"}")
  [[ $answer == '{"code":0,'* ]] || { echo "data_scale: registration failed: $answer" >&2; exit 1; }
  local started=$SECONDS
  seed "$n"
  echo "seeded $n users, $((n * chats_per_user)) chats, $((n * chats_per_user * rows_per_chat)) history rows in $((SECONDS - started)) s"
  explain "$n"
  curl -sS -D "$work/login.headers" -o /dev/null -X POST "$base/api/user/login" \
    -d "{\"username\":\"bench_0\",\"password\":\"$password\"}"
  cookie=$(tr -d '\r' <"$work/login.headers" | sed -n 's/^set-cookie: *\([^;]*\).*/\1/Ip' | tail -n 1)
  [ -n "$cookie" ] || { echo "data_scale: no login cookie" >&2; exit 1; }
  measure_all "$n"
  stop "$server_pid"
}

echo "server on cores $server_cores, driver on $driver_cores, database on $db_cores; $connections clients, $duration s each"
run "$users"
run $((users / 10))
echo "== at $users users / at $((users / 10)): p99 ratio"
for e in login chat_list history tokens search; do
  printf '%-10s %8s / %8s ms  %s\n' "$e" "$(value "$e-$users" p99_ms)" "$(value "$e-$((users / 10))" p99_ms)" \
    "$(awk -v a="$(value "$e-$users" p99_ms)" -v b="$(value "$e-$((users / 10))" p99_ms)" 'BEGIN { if (b > 0) printf "%.2fx", a / b }')"
done
